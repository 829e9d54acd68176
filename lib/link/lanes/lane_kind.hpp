#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.hpp"

namespace tovrick::link {

// The kind of a lane: control, bulk, one of four video streams, or files.
struct LaneKind {
    enum class Type : std::uint8_t { control, bulk, video, file };
    Type type = Type::control;
    std::uint8_t video_index = 0;  // only for video

    static constexpr LaneKind control() { return {Type::control, 0}; }
    static constexpr LaneKind bulk() { return {Type::bulk, 0}; }
    static constexpr LaneKind video(std::uint8_t index) { return {Type::video, index}; }
    static constexpr LaneKind file() { return {Type::file, 0}; }

    bool operator==(const LaneKind&) const = default;
};

// The byte in the lane header (control 0, bulk 1, video n 2 + n, files 6); none for a
// video index above 3.
std::optional<std::uint8_t> lane_number(LaneKind kind);
// The kind a header byte names; none for a number above 6.
std::optional<LaneKind> lane_kind_of(std::uint8_t number);
// The stream priority a lane is opened with: higher goes first.
std::int32_t lane_priority(LaneKind kind);
// The stream kind byte by which the lane router chooses a lane.
std::uint8_t lane_stream_kind(LaneKind kind);

// The 9 bytes that head every lane stream: session id (u64 little-endian), lane number.
struct LaneHeader {
    static constexpr std::size_t kSize = 9;
    std::uint64_t session_id = 0;
    LaneKind kind;

    // Refused for a video index above 3, a programming error of the caller.
    Result<std::array<std::uint8_t, kSize>> encode() const;
    // None when the lane number is above 6.
    static std::optional<LaneHeader> decode(std::span<const std::uint8_t, kSize> bytes);
};

// The session id at the front of a lane header or a session datagram, which must hold at
// least 8 bytes.
std::uint64_t leading_session_id(std::span<const std::uint8_t> bytes);

}  // namespace tovrick::link
