#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "proto/lanes.hpp"

namespace tovrick::link {

using proto::LaneKind;
using proto::video_lane;

// The 9 bytes that head every lane stream: session id (u64 little-endian), lane number.
struct LaneHeader {
    static constexpr std::size_t kSize = 9;
    std::uint64_t session_id = 0;
    LaneKind kind = LaneKind::control;

    // Refused for a kind that names no lane (a video index above 3), a programming
    // error of the caller.
    Result<std::array<std::uint8_t, kSize>> encode() const;
    // None when the lane number is above 6.
    static std::optional<LaneHeader> decode(std::span<const std::uint8_t, kSize> bytes);
};

// The session id at the front of a lane header or a session datagram, which must hold at
// least 8 bytes.
std::uint64_t leading_session_id(std::span<const std::uint8_t> bytes);

}  // namespace tovrick::link
