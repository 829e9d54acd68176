#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrick {

// Length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view s) noexcept;

bool is_valid_utf8(std::string_view s) noexcept;

// `s` with every ill-formed sequence replaced by U+FFFD, one per maximal bad prefix.
std::string to_utf8_lossy(std::string_view s);

// The first `count` characters (Unicode scalar values) of `s`; a stray byte counts as one.
std::string_view first_characters(std::string_view s, std::size_t count) noexcept;

}  // namespace tovrick
