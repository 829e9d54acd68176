/*
 * Checks, repairs and cuts UTF-8 by walking a string one sequence at a time.
 * `utf8_sequence_length` decides what is well formed; the other functions advance by its result
 * and take 0 on non-empty input as an ill-formed start.
 */
#include "utf8.hpp"

#include <algorithm>

namespace tovrick {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8_sequence_length(std::string_view s) noexcept {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;

    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // For example, E0 9F BF would spell U+07FF, which already fits in two bytes as DF BF.
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // This check must precede the reads below; a sequence cut off by the end of the input counts
    // as ill-formed.
    if (s.size() < len) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (!is_continuation(static_cast<unsigned char>(s[i]))) return 0;
    return len;
}

bool is_valid_utf8(std::string_view s) noexcept {
    while (!s.empty()) {
        const std::size_t n = utf8_sequence_length(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

std::string to_utf8_lossy(std::string_view s) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    // Only a first estimate: a replacement takes three bytes, so the output can outgrow the input.
    out.reserve(s.size());
    while (!s.empty()) {
        const std::size_t n = utf8_sequence_length(s);
        if (n != 0) {
            out.append(s.substr(0, n));
            s.remove_prefix(n);
            continue;
        }
        out.append(replacement);
        // Skip the lead byte and any continuation bytes that belong to the broken sequence.
        std::size_t skip = 1;
        while (skip < s.size() && skip < 4 && is_continuation(static_cast<unsigned char>(s[skip]))) ++skip;
        s.remove_prefix(skip);
    }
    return out;
}

std::string_view first_characters(std::string_view s, std::size_t count) noexcept {
    std::size_t end = 0;
    // The minimum step of 1 keeps the loop moving past an ill-formed byte. For the bytes C3 A9 21
    // and a count of 1, `end` becomes 2, so the two-byte character stays whole.
    for (; count > 0 && end < s.size(); --count) end += std::max<std::size_t>(1, utf8_sequence_length(s.substr(end)));
    return s.substr(0, end);
}

}  // namespace tovrick
