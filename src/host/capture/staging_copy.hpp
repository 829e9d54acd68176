#pragma once

// Copies a mapped picture with row pitch into packed BGRA rows, applying a display's
// rotation in quarter turns clockwise.

#include <cstdint>
#include <span>

namespace tovrick::host {

// `destination` holds at least width x height x 4 bytes; rotations 1 and 3 make it
// height wide and width high. A rotation needs width, height > 0 and pitch >= width x 4.
void copy_staging_pixels(std::span<const std::uint8_t> source, std::uint32_t pitch, std::uint32_t width,
                         std::uint32_t height, std::uint8_t rotation, std::span<std::uint8_t> destination);

}  // namespace tovrick::host
