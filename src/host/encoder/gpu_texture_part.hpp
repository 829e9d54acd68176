#pragma once

// The GPU side of a captured frame, for encoders that take textures directly. Captures
// on this system hand frames over in memory, so frames carry none of these; the record
// keeps the texture path of the encoder interface whole.

#include <cstdint>

namespace tovrick::host {

struct GpuTexturePart {
    std::uint64_t device = 0;  // identity of the capture device the texture lives on
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t rotation = 0;  // quarter turns, 0 to 3
};

}  // namespace tovrick::host
