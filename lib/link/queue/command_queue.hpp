#pragma once

// The one path of a controller session's messages to the host's control lane. It keeps
// remote input usable on a slow or stalled link: pointer and gamepad updates that the
// host would overwrite are merged, only the newest quality settings are kept, the
// queue is bounded by entries and bytes, input that waited too long is dropped, and
// whenever input is dropped a release message goes in front of everything else.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/doorbell.hpp"
#include "link/controller/problem.hpp"
#include "link/queue/queued_frame.hpp"
#include "proto/controller_msg.hpp"

namespace tovrick::link {

// Microseconds on the link's clock (`Clock::micros` in the program).
using MicrosClock = std::function<std::uint64_t()>;

// Largest framed controller message on the control lane (65536 once sealed).
inline constexpr std::size_t kLaneCommandLimit = 65516;
inline constexpr std::size_t kMaxQueuedCommands = 127;
inline constexpr std::size_t kCommandByteBudget = 2 * 1024 * 1024;
// What one input batch may cost: 64 per event plus the bytes of its key code or text.
inline constexpr std::size_t kInputBatchBudget = 65408;
inline constexpr std::size_t kInputEventCost = 64;
inline constexpr std::size_t kInputTextLimit = 65344;
inline constexpr std::uint64_t kStaleInputMicros = 2'000'000;
inline constexpr std::size_t kHeldPads = 4;

using CommandResult = std::expected<void, Problem>;

enum class CommandClass : std::uint8_t { Input, MouseMove, MouseDelta, Gamepad, Other };

struct QueueEntry {
    std::uint64_t enqueued = 0;  // micros; kept from the older entry when deltas merge
    CommandClass kind = CommandClass::Other;
    std::uint8_t pad = 0;        // Gamepad: the merge key with `buttons`
    std::uint16_t buttons = 0;
    std::int32_t dx = 0;         // MouseDelta: the summed delta
    std::int32_t dy = 0;
    std::uint64_t t = 0;
    std::uint8_t removed_pads = 0;  // bit n: the entry removes pad n
    SharedFrame frame;
};

// Everything the queue lock guards.
struct CommandQueueState {
    SharedFrame settings;  // the newest Settings frame not yet taken
    std::deque<QueueEntry> entries;
    std::uint64_t queued_bytes = 0;  // of `entries`; the settings slot is not counted
    bool closed = false;
    bool overflowed = false;
};

// The last gamepad state the host has been told for each of pads 0 to 3.
struct HeldInput {
    std::array<std::optional<proto::input_event::Gamepad>, kHeldPads> pads;
};

// What the control writer finds when it takes.
struct TakenCommand {
    SharedFrame frame;    // set when there was one
    bool closed = false;  // the queue is closed for good
};

class CommandQueue {
public:
    explicit CommandQueue(boost::asio::any_io_executor executor, MicrosClock clock = {});
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Runs `f(CommandQueueState&)` under the queue lock. Never hold it across a wait.
    template <class F>
    decltype(auto) with_lock(F&& f) {
        const std::lock_guard lock(mutex_);
        return std::forward<F>(f)(state_);
    }
    // Runs `f(HeldInput&)` under the held-input lock; take it after the queue lock only.
    template <class F>
    decltype(auto) with_held(F&& f) {
        const std::lock_guard lock(held_mutex_);
        return std::forward<F>(f)(held_);
    }

    std::uint64_t now() const { return clock_(); }
    // Level-safe: a wake raised between the writer's check and its wait is kept.
    void wake() { wake_.ring(); }
    bool overflowed() {
        return with_lock([](const CommandQueueState& s) { return s.overflowed; });
    }

    // The control writer's wait: the next frame, or nothing once the queue is closed.
    boost::asio::awaitable<std::optional<SharedFrame>> take();

private:
    MicrosClock clock_;
    std::mutex mutex_;
    CommandQueueState state_;
    std::mutex held_mutex_;
    HeldInput held_;
    Doorbell wake_;
};

// The one entry for producers: merges neighbouring events, cuts input batches that
// would exceed the control lane's budget and queues the rest. Never waits.
CommandResult push_command(CommandQueue& queue, proto::ControllerMsg message);

// Encodes one message and inserts it under the lock; the writer is woken either way.
CommandResult queue_command(CommandQueue& queue, const proto::ControllerMsg& message);

// The message's session frame, or "controller message exceeds its lane budget" for a
// bulk-lane message or a frame over 65516 bytes.
std::expected<SharedFrame, Problem> encode_lane_frame(const proto::ControllerMsg& message);

// The writer's take under the lock: stale input released first, then the settings
// slot, then the oldest entry.
TakenCommand take_command_frame(CommandQueue& queue);

// Re-queues the held pad states that are not neutral (every 500 ms, from the writer).
void refresh_held_gamepads(CommandQueue& queue);

proto::ControllerMsg mouse_delta_input(std::int32_t dx, std::int32_t dy, std::uint64_t t);

// Closed from outside: every entry and the settings slot are dropped.
void close_session_queue(CommandQueue& queue);

}  // namespace tovrick::link
