/*
 * Writes and reads unsigned integers lowest byte first, one byte at a time, so the host's byte
 * order and alignment do not matter.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrick::link {

// Little-endian integers of `n` bytes in place.
inline void put_le(std::uint8_t* at, std::uint64_t value, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t get_le(const std::uint8_t* at, std::size_t n) {
    std::uint64_t value = 0;
    // Goes from the last byte down: bytes 34 12 give 0x12, then 0x1234.
    for (std::size_t i = n; i-- > 0;) value = (value << 8) | at[i];
    return value;
}

}  // namespace tovrick::link
