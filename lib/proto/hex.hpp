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

// Exactly 2N hexadecimal digits (either case) after trimming white space, as N bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse_hex_bytes(std::string_view text);
extern template std::optional<std::array<std::uint8_t, 16>> parse_hex_bytes<16>(std::string_view);
extern template std::optional<std::array<std::uint8_t, 32>> parse_hex_bytes<32>(std::string_view);

// Exactly 64 hexadecimal digits (either case) after trimming white space, as 32 bytes.
inline std::optional<std::array<std::uint8_t, 32>> parse_sha256_hex(std::string_view text) {
    return parse_hex_bytes<32>(text);
}

}  // namespace tovrick::proto
