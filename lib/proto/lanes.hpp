#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/unbounded_queue.hpp"

namespace tovrick::proto {

// The kind byte that heads an incoming session stream.
enum class StreamKind : std::uint8_t { control = 0, bulk = 1, video = 2, files = 3 };

inline constexpr std::size_t kLaneCount = 7;
inline constexpr std::size_t kControlLane = 0;
inline constexpr std::size_t kBulkLane = 1;
inline constexpr std::size_t kFirstVideoLane = 2;
inline constexpr std::size_t kFilesLane = 6;
inline constexpr std::uint8_t kMaxVideoIndex = 3;
// Streams that may wait on one lane for its reader to take them; one more is stopped,
// so a peer cannot pile up streams (and what they carry) where nobody takes them.
inline constexpr std::size_t kLaneStreamPlaces = 16;

// Control 0, bulk 1, video n 2 + n, files 6; any other kind goes to the bulk lane.
// nullopt for a video index above 3.
constexpr std::optional<std::size_t> lane_for(std::uint8_t kind, std::uint8_t video_index) noexcept {
    switch (static_cast<StreamKind>(kind)) {
        case StreamKind::control: return kControlLane;
        case StreamKind::video:
            if (video_index > kMaxVideoIndex) return std::nullopt;
            return kFirstVideoLane + video_index;
        case StreamKind::files: return kFilesLane;
        default: return kBulkLane;
    }
}

// A stream handed to a lane: its handle (empty when there is none) and the 32-bit
// value that came with it.
template <class Stream>
struct IncomingStream {
    Stream stream;
    std::uint32_t value = 0;
};

template <class Stream>
struct LaneItem {
    IncomingStream<Stream> incoming;
    bool flag = false;
};

template <class Stream>
using LaneQueue = UnboundedQueue<LaneItem<Stream>>;

// The seven lane queues of one session, in lane order.
template <class Stream>
using LaneTable = std::array<std::shared_ptr<LaneQueue<Stream>>, kLaneCount>;

// Hands one incoming session stream to its lane. When the lane has no reader (gone, or
// never there) or already holds `kLaneStreamPlaces` untaken streams, the peer is told to
// stop sending with code 0 (through `stop_stream(stream, code)`, found by
// argument-dependent lookup) and the stream is dropped.
template <class Stream>
Result<void> route_to_lane(const LaneTable<Stream>& table, std::uint8_t kind, std::uint8_t video_index,
                           IncomingStream<Stream> incoming, bool flag) {
    if (!incoming.stream) return {};
    const auto lane = lane_for(kind, video_index);
    if (!lane) return std::unexpected(Error::bug("no such video stream"));
    LaneItem<Stream> item{std::move(incoming), flag};
    if (const auto& queue = table[*lane]; queue && queue->try_push_within(kLaneStreamPlaces, std::move(item)))
        return {};
    stop_stream(item.incoming.stream, 0);
    return {};
}

}  // namespace tovrick::proto
