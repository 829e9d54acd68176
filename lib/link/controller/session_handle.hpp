#pragma once

// The engine's record of one running session, as the dispatch reaches it: the paths
// of its messages to the host and the small shared state its commands change.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "base/bounded_queue.hpp"
#include "link/controller/file_service.hpp"
#include "link/controller/frame_acks.hpp"
#include "link/lanes/task_set.hpp"
#include "link/queue/command_queue.hpp"

namespace tovrick::link {

// Framed messages for the bulk lane; producers never wait on it.
using BulkLane = BoundedQueue<SharedFrame>;
inline constexpr std::size_t kBulkLaneSlots = 32;
inline constexpr std::size_t kVideoStreams = 4;
// Encoded microphone packets from the console to the session writer; never waited on.
using MicChannel = BoundedQueue<std::vector<std::uint8_t>>;
inline constexpr std::size_t kMicSlots = 16;

// Per video stream: the frames completed and not yet acknowledged (sequence number and
// arrival stamp) and the sequence number of the last frame received.
struct ReceivedFrames {
    struct Stream {
        std::deque<std::pair<std::uint32_t, std::uint64_t>> unacked;
        std::uint32_t last = 0;
    };
    std::mutex mutex;
    std::array<Stream, kVideoStreams> streams;
};

// Holds input back while the host has not confirmed an offer of files. `shut` is final:
// the session was disconnected and nothing it held may reach the host any more.
struct InputGate {
    enum class State : std::uint8_t { open, holding, shut };
    std::mutex mutex;
    State state = State::open;
    std::deque<proto::controller_msg::Input> held;
};

struct PeerOfferSlot {
    std::mutex mutex;
    std::optional<PeerOffer> offer;
};

struct SessionHandle {
    std::shared_ptr<CommandQueue> commands;
    std::shared_ptr<BulkLane> bulk;
    std::optional<TaskHandle> task;  // the session supervisor
    std::shared_ptr<ReceivedFrames> received;
    std::shared_ptr<AckTracker> acks;
    std::shared_ptr<MicChannel> mic;
    std::shared_ptr<std::atomic<bool>> mic_forwarding;
    std::shared_ptr<FileService> files;
    std::shared_ptr<InputGate> input_gate;
    std::shared_ptr<PeerOfferSlot> peer_offer;
    std::shared_ptr<std::atomic<bool>> clipboard_sync;  // normal mode only
};

// A handle with a fresh queue, bulk lane and session state; the connect fills in the
// supervisor task, and the clipboard switch for sessions in the normal mode.
SessionHandle new_session_handle(const boost::asio::any_io_executor& executor, std::shared_ptr<FileService> files,
                                 MicrosClock clock = {});

}  // namespace tovrick::link
