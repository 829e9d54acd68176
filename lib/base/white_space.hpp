#pragma once

#include <string_view>

namespace tovrick {

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c) noexcept;

// `s` without Unicode White_Space at either end. Ill-formed UTF-8 is never trimmed.
std::string_view trim_white_space(std::string_view s) noexcept;

// The code point of the well-formed UTF-8 sequence of `len` bytes at the start of `s`.
char32_t decode_utf8_sequence(std::string_view s, std::size_t len) noexcept;

}  // namespace tovrick
