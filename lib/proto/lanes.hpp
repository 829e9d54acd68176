#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tovrick::proto {

// The lanes of a session, each valued by its number in the 9-byte lane header.
// A value above 6 names no lane (what `video_lane` gives for an index above 3).
enum class LaneKind : std::uint8_t { control = 0, bulk = 1, video0 = 2, video1 = 3, video2 = 4, video3 = 5, file = 6 };

inline constexpr std::size_t kLaneCount = 7;
inline constexpr std::uint8_t kVideoLanes = 4;
inline constexpr std::uint8_t kNoLane = 0xff;

constexpr std::uint8_t lane_number(LaneKind kind) noexcept { return static_cast<std::uint8_t>(kind); }
constexpr bool is_lane(LaneKind kind) noexcept { return lane_number(kind) < kLaneCount; }

// The lane of video stream `index`; no lane for an index above 3.
constexpr LaneKind video_lane(std::uint8_t index) noexcept {
    return static_cast<LaneKind>(index < kVideoLanes ? lane_number(LaneKind::video0) + index : kNoLane);
}

// The kind a header byte names; none for a number above 6.
constexpr std::optional<LaneKind> lane_kind_of(std::uint8_t number) noexcept {
    if (number >= kLaneCount) return std::nullopt;
    return static_cast<LaneKind>(number);
}

// The stream priority a lane is opened with (higher goes first): control ahead of bulk
// and video, the file lane behind them. A relay gives any other number the middle one.
constexpr std::int32_t lane_priority(LaneKind kind) noexcept {
    if (kind == LaneKind::control) return 10;
    if (kind == LaneKind::file) return 0;
    return 1;
}

}  // namespace tovrick::proto
