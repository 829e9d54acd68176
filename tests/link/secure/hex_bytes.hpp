/*
 * Turns a string of hex digits into bytes, two digits to a byte with the high half first.
 */
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tovrick::link::test {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        return static_cast<std::uint8_t>(c - 'A' + 10);
    };
    std::vector<std::uint8_t> out;
    // An odd last digit is dropped: "abc" gives the single byte 0xab, and an empty string gives no
    // bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

}  // namespace tovrick::link::test
