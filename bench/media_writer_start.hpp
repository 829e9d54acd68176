#pragma once

// The host's media writer for video stream 0 of a session through the relay world,
// as the benchmarks of the video path start it.

#include <memory>
#include <stdexcept>

#include "link/glue/quic_path_connection.hpp"
#include "link/glue/relay_lane_connection.hpp"
#include "link/host/session/media_writer.hpp"
#include "relay_session_rig.hpp"

namespace tovrick::link::e2e {

inline std::shared_ptr<PathConnection> server_path(const ServerLink& link) {
    if (link.relay()) return std::make_shared<RelayPathConnection>(link.connection.relay());
    return std::make_shared<QuicPathConnection>(link.connection.quic());
}

// Writes what `frames` yields as the session's video stream 0 until the channel ends.
inline void start_media_writer(RelayWorld& world, End& host, FrameReceiver frames,
                               std::shared_ptr<FrameStreamHistory> history) {
    MediaWriterInputs in;
    in.session_id = host.id;
    in.video[0] = VideoStreamOutput{std::move(frames), sealer_of(std::move(host.keys->video[0].sealer)), std::move(history)};
    in.relay = host.peer->lanes;
    in.paths = std::make_shared<SessionPaths>(server_path(host.peer->link));
    in.clock = world.lane_clock;
    world.spawn([](MediaWriterInputs inputs) -> awaitable<void> {
        auto ended = co_await run_media_writer(std::move(inputs));
        if (!ended) throw std::runtime_error(ended.error().text());
    }(std::move(in)));
}

// Reads one lane stream to its end; the bytes it carried.
inline awaitable<std::size_t> read_lane_to_end(LaneRecvPtr stream) {
    std::vector<std::uint8_t> buf(65536);
    std::size_t bytes = 0;
    for (;;) {
        auto n = co_await stream->read_some(buf);
        if (!n) throw std::runtime_error(n.error().text());
        if (*n == 0) co_return bytes;
        bytes += *n;
    }
}

}  // namespace tovrick::link::e2e
