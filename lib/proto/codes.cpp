#include "codes.hpp"

#include <sodium.h>

#include <cstdio>

namespace tovrick::proto {

namespace {

std::string zero_padded(std::uint32_t value, int width) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%0*u", width, value);
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string format_code(std::uint32_t code) {
    if (code < 100000000) {
        const auto d = zero_padded(code, 6);
        return d.substr(0, 3) + ' ' + d.substr(3);
    }
    const auto d = zero_padded(code, 9);
    return d.substr(0, 3) + ' ' + d.substr(3, 3) + ' ' + d.substr(6);
}

std::string draw_pairing_code(const RandomWords& next_word) {
    constexpr std::uint64_t range = 1000000;
    constexpr std::uint32_t zone = 4293967296u;  // 2^32 - range
    const std::uint64_t p = static_cast<std::uint64_t>(next_word()) * range;
    auto n = static_cast<std::uint32_t>(p >> 32);
    const auto low = static_cast<std::uint32_t>(p);
    if (low > zone) {
        const auto y_high = static_cast<std::uint32_t>((static_cast<std::uint64_t>(next_word()) * range) >> 32);
        const bool carry = static_cast<std::uint32_t>(low + y_high) < low;
        n += carry ? 1 : 0;
    }
    return zero_padded(n, 6);
}

std::string new_pairing_code() {
    return draw_pairing_code([] {
        std::uint32_t word = 0;
        randombytes_buf(&word, sizeof word);
        return word;
    });
}

}  // namespace tovrick::proto
