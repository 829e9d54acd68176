#pragma once

// Clipboard images as 8-bit RGBA pixels, top row first, and their PNG form; sizes are
// checked before any pixel buffer is made.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace tovrick::clipboard {

inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 16777216;

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4
};

// Whether an image of this size may cross the clipboard.
bool image_within_limits(std::uint32_t width, std::uint32_t height);

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Any PNG, converted to 8-bit RGBA. An image outside the limits is an error, and so is
// anything that does not decode; `header` then tells the size when it was readable.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png, PngHeader* header = nullptr);

// Lossless; none when the encoder fails.
std::optional<std::vector<std::uint8_t>> encode_png_rgba(const RgbaImage& image);

}  // namespace tovrick::clipboard
