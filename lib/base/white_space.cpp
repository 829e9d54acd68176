#include "white_space.hpp"

#include "utf8.hpp"

namespace tovrick {

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

char32_t decode_utf8_sequence(std::string_view s, std::size_t len) noexcept {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    switch (len) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

namespace {

// Length of the white-space code point ending at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        const auto tail = s.substr(end - len, len);
        if (utf8_sequence_length(tail) == len) return is_white_space(decode_utf8_sequence(tail, len)) ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto len = utf8_sequence_length(s.substr(begin));
        if (len == 0 || !is_white_space(decode_utf8_sequence(s.substr(begin), len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const auto len = white_space_before(s, end);
        if (len == 0) break;
        end -= len;
    }
    return s.substr(begin, end - begin);
}

}  // namespace tovrick
