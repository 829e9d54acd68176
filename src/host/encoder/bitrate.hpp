#pragma once

#include <cstdint>
#include <limits>

namespace tovrick::host {

// kbit/s to bit/s, saturating at the largest 32-bit value.
constexpr std::uint32_t kbps_to_bps(std::uint32_t kbps) noexcept {
    const std::uint64_t bps = std::uint64_t{kbps} * 1000;
    return bps > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(bps);
}

// The same, limited to what a signed 32-bit bitrate field holds.
constexpr std::int32_t kbps_to_signed_bps(std::uint32_t kbps) noexcept {
    const std::uint32_t bps = kbps_to_bps(kbps);
    return bps > std::uint32_t{std::numeric_limits<std::int32_t>::max()} ? std::numeric_limits<std::int32_t>::max()
                                                                         : static_cast<std::int32_t>(bps);
}

}  // namespace tovrick::host
