#pragma once

// BGRA to I420 in BT.709 limited range (Y 16 to 235, chroma centred on 128). Each
// chroma sample comes from the mean R, G and B of its 2 × 2 block; an odd last column
// or row uses the pixels that exist.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace tovrick::host {

struct I420Planes {
    std::span<std::uint8_t> y;  // width × height
    std::span<std::uint8_t> u;  // ⌈width/2⌉ × ⌈height/2⌉
    std::span<std::uint8_t> v;
};

inline std::uint32_t chroma_side(std::uint32_t side) noexcept { return (side + 1) / 2; }

// Fails when `bgra` is shorter than its rows at `stride` need, or the planes are short.
// Large pictures are cut into slices of rows converted on up to `workers` threads.
Result<void> bgra_to_i420(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                          std::uint32_t height, const I420Planes& out, std::uint32_t workers = 1);

}  // namespace tovrick::host
