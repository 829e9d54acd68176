#pragma once

// The host session's one writer of everything that goes to the controller once the
// session is up: the two send queues, the video frames of each stream (one frame stream
// per frame, over the direct path while media uses it, else over the relay) and the
// system audio as sealed datagrams that repeat recent packets.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "link/host/session/frame_stream_history.hpp"
#include "link/lanes/lane_transport.hpp"
#include "link/paths/frame_channel.hpp"
#include "link/paths/session_paths.hpp"
#include "link/secure/key_schedule.hpp"
#include "link/session/session_writer.hpp"
#include "proto/sealing.hpp"

namespace tovrick::link {

inline constexpr std::size_t kVideoFramePlaces = 2;   // per stream, encoder to writer
inline constexpr std::size_t kAudioPacketPlaces = 16;  // audio encoder to writer
inline constexpr std::chrono::seconds kDirectFrameDeadline{1};
inline constexpr std::chrono::seconds kRelayFrameDeadline{10};
inline constexpr std::chrono::milliseconds kDatagramRoomWait{40};

// One video stream's part: its encoder's frames (length frames with a media header and
// room for the seal), the stream's sealing state and its frame streams in flight.
struct VideoStreamOutput {
    std::optional<FrameReceiver> frames;  // none: nothing is ever sent on this stream
    std::unique_ptr<FrameSealer> sealer;
    std::shared_ptr<FrameStreamHistory> history;
};

struct MediaWriterInputs {
    std::uint64_t session_id = 0;  // lane headers and the datagram tag
    // The session's control and bulk queues, each with its lane and sealing state.
    SessionWriterState control;
    SessionWriterState bulk;
    std::array<VideoStreamOutput, video_stream_count> video;
    // The audio encoder's packets (length frames of kind 3) and the audio sealing state.
    std::optional<FrameReceiver> audio;
    std::unique_ptr<proto::Sealer> audio_sealer;
    // The relay connection: frame streams open on it, and its close ends the writer.
    std::shared_ptr<LaneConnection> relay;
    // The media path state: the direct media connection, if any, the counter of direct
    // connections given up, and the server connection's datagrams.
    std::shared_ptr<SessionPaths> paths;
    std::shared_ptr<Clock> clock;
};

// Runs the queue writers, the video writers and the audio writer together until every
// one has ended (success), or until the first of them fails (that error).
boost::asio::awaitable<Result<void>> run_media_writer(MediaWriterInputs inputs);

}  // namespace tovrick::link
