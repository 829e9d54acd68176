#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrick::proto {

// Two lower-case hexadecimal digits per byte, high nibble first, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Exactly 64 hexadecimal digits (either case) after trimming white space, as 32 bytes.
std::optional<std::array<std::uint8_t, 32>> parse_sha256_hex(std::string_view text);

}  // namespace tovrick::proto
