/*
 * Copies rows straight across when there is no rotation, and otherwise fills the destination tile
 * by tile, computing for each destination pixel the source pixel that lands there.
 */
#include "host/capture/staging_copy.hpp"

#include <algorithm>
#include <cstring>

namespace tovrick::host {

namespace {

// In a quarter turn one destination row reads down a source column, a new source row per pixel;
// working in 32 x 32 tiles keeps those rows in the cache for reuse.
constexpr std::uint32_t kTile = 32;

}  // namespace

void copy_staging_pixels(std::span<const std::uint8_t> source, std::uint32_t pitch, std::uint32_t width,
                         std::uint32_t height, std::uint8_t rotation, std::span<std::uint8_t> destination) {
    const std::size_t row = std::size_t{width} * 4;
    if (rotation == 0) {
        if (pitch == row) {
            std::memcpy(destination.data(), source.data(), row * height);
            return;
        }
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(destination.data() + y * row, source.data() + std::size_t{y} * pitch, row);
        return;
    }
    if (width == 0 || height == 0 || pitch < row) return;
    const bool quarter = rotation == 1 || rotation == 3;
    const std::uint32_t dw = quarter ? height : width;
    const std::uint32_t dh = quarter ? width : height;
    for (std::uint32_t ty = 0; ty < dh; ty += kTile)
        for (std::uint32_t tx = 0; tx < dw; tx += kTile)
            for (std::uint32_t y = ty; y < std::min(ty + kTile, dh); ++y)
                for (std::uint32_t x = tx; x < std::min(tx + kTile, dw); ++x) {
                    std::uint32_t sx = 0, sy = 0;
                    // With width 3 and height 2, rotation 1 fills a picture 2 wide and 3 high:
                    // destination (0, 0) takes source (0, 1), the bottom left pixel.
                    if (rotation == 1) sx = y, sy = height - 1 - x;
                    else if (rotation == 2) sx = width - 1 - x, sy = height - 1 - y;
                    else sx = width - 1 - y, sy = x;
                    std::memcpy(destination.data() + (std::size_t{y} * dw + x) * 4,
                                source.data() + std::size_t{sy} * pitch + std::size_t{sx} * 4, 4);
                }
}

}  // namespace tovrick::host
