#pragma once

// A borrowed BGRA picture in memory: rows of width × 4 bytes, `stride` bytes apart.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace tovrick::host {

struct BgraImage {
    std::span<const std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

// Whether the bytes cover every row at the stride; the error describes the bad buffer.
Result<void> check_bgra_image(const BgraImage& image);

}  // namespace tovrick::host
