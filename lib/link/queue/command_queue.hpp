#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "link/queue/frame_queue.hpp"

namespace tovrick::link {

// Largest framed controller message on the control lane (65536 once sealed).
inline constexpr std::size_t kLaneCommandLimit = 65516;
inline constexpr std::size_t kMaxQueuedCommands = 127;
inline constexpr std::size_t kCommandByteBudget = 2 * 1024 * 1024;

struct CommandEntry {
    proto::SendClass kind = proto::SendClass::Ordered;
    std::uint8_t key = 0;
    SharedFrame bytes;
    bool input = false;  // may be dropped when the queue overflows
};

// The controller's queue of commands for the host; its one consumer is the
// controller's session writer, which writes every frame on the control lane.
class CommandQueue {
public:
    explicit CommandQueue(boost::asio::any_io_executor executor) : core_(std::move(executor), 0) {}

    FrameQueue<CommandEntry>& core() noexcept { return core_; }
    boost::asio::awaitable<std::optional<SharedFrame>> take() { return core_.take(); }

private:
    FrameQueue<CommandEntry> core_;
};

// One command as the controller's framer hands it over: the whole session frame,
// whether it is input, and whether the message belongs to the bulk class.
struct LaneCommand {
    proto::Bytes frame;
    bool input = false;
    bool bulk_class = false;
};

// The lane budget of a framed command: "controller message exceeds its lane budget"
// for a bulk-class message or a frame over 65516 bytes.
Result<SharedFrame> check_lane_budget(LaneCommand command);

// Under the queue's lock: adds one framed command. Over 127 entries or 2 MiB it first
// drops the queued input; when that is not enough it closes the queue, discards its
// contents and fails with "controller command queue overflow".
Result<void> push_command(FrameQueueState<CommandEntry>& state, SharedFrame frame, bool input);

// Checks the command's budget and queues it, waking the writer.
Result<void> push_framed_command(CommandQueue& queue, LaneCommand command);

// The writer's end of the command queue: closed, everything discarded.
void close_session_queue(CommandQueue& queue);

}  // namespace tovrick::link
