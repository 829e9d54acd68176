#pragma once

// The size a stream is encoded at for a frame of w × h: the short side held to
// `max_short` (0: no limit), the whole within 3840 × 2160 (landscape) or 2160 × 3840
// (portrait), never scaled up; each side even and at least 64.

#include <cstdint>

namespace tovrick::host {

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const OutputSize&) const = default;
};

OutputSize encoder_output_size(std::uint32_t width, std::uint32_t height, std::uint16_t max_short) noexcept;

}  // namespace tovrick::host
