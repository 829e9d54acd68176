/*
 * Turns bytes into base64 text and back, with one table built from the alphabet serving both
 * decoders. The strict decoder checks every symbol first, then runs them through a small bit
 * buffer, and its errors name the symbol and offset at fault. The lenient one strips white space,
 * then decodes each group of four on its own, which is why padding may end a group in mid-text.
 */
#include "base/base64.hpp"

#include <array>
#include <fmt/format.h>

namespace tovrick {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its six-bit number, or -1 outside the alphabet; '=' is -1 too, so both
// decoders must treat padding apart.
constexpr std::array<std::int8_t, 256> decode_table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

std::string shown(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f ? fmt::format("'{}'", c) : fmt::format("0x{:02x}", u);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
    }
    if (const auto rest = bytes.size() - i; rest > 0) {
        // A tail of one or two bytes is filled up with zero bits. The single byte 0x4D gives v =
        // 0x4D0000, symbols 19 and 16, hence "TQ==".
        const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // At most two '=' are taken off the end; a third stays among the symbols and is reported as
    // invalid padding.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const auto symbols = text.size() - padding;
    for (std::size_t i = 0; i < symbols; ++i)
        if (decode_table[static_cast<unsigned char>(text[i])] < 0) {
            if (text[i] == '=') return fail("invalid padding");
            return fail(fmt::format("invalid symbol {} at offset {}", shown(text[i]), i));
        }
    if (text.size() % 4 != 0) return fail("invalid input length");

    std::vector<std::uint8_t> out;
    out.reserve(symbols * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Fewer than eight bits carry over between symbols, so `bits` cannot overflow. For "TQ==",
        // 19 then 16 make 1232 with count 12; the byte is 1232 >> 4 = 77 and the four bits left
        // are zero.
        bits = bits << 6 | static_cast<std::uint32_t>(decode_table[static_cast<unsigned char>(text[i])]);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    // A last symbol carrying bits beyond the data would let one value have several forms.
    if (bits != 0) return fail(fmt::format("invalid last symbol {} at offset {}", shown(text[symbols - 1]), symbols - 1));
    return out;
}

}  // namespace tovrick

namespace tovrick {

std::optional<std::vector<std::uint8_t>> base64_decode_lenient(std::string_view text) {
    std::string symbols;
    symbols.reserve(text.size());
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') symbols += c;
    }
    // Whole groups of four keep the reads up to i + 3 below inside `symbols`.
    if (symbols.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(symbols.size() / 4 * 3);
    const auto value = [](char c) { return decode_table[static_cast<unsigned char>(c)]; };
    for (std::size_t i = 0; i < symbols.size(); i += 4) {
        const char c2 = symbols[i + 2];
        const char c3 = symbols[i + 3];
        if (value(symbols[i]) < 0 || value(symbols[i + 1]) < 0) return std::nullopt;
        // '=' in third place demands '=' in fourth, while '=' in fourth place alone is fine; the
        // first two places never take padding.
        if (c2 == '=' ? c3 != '=' : value(c2) < 0) return std::nullopt;
        if (c3 != '=' && value(c3) < 0) return std::nullopt;
        const std::uint32_t v = static_cast<std::uint32_t>(value(symbols[i])) << 18 |
                                static_cast<std::uint32_t>(value(symbols[i + 1])) << 12 |
                                (c2 == '=' ? 0u : static_cast<std::uint32_t>(value(c2)) << 6) |
                                (c3 == '=' ? 0u : static_cast<std::uint32_t>(value(c3)));
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (c2 != '=') out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (c3 != '=') out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace tovrick
