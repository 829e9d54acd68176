#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tovrick {

// Standard base64 (RFC 4648 section 4) with "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict standard base64: padding required, no white space, no other alphabet, and
// unused bits of the last symbol must be zero, so every value has one written form.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Lenient standard base64 as browsers write it in pieces: tab, line feed, form feed,
// carriage return and space are skipped, a padded group may stand anywhere, and bits
// beyond a padded group's last byte are ignored. None when the text is not base64.
std::optional<std::vector<std::uint8_t>> base64_decode_lenient(std::string_view text);

}  // namespace tovrick
