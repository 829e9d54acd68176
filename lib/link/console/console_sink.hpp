#pragma once

// The one output queue of a console connection: at most 1024 frames and 32 MiB in
// flight. Producers never wait; a frame that does not fit is dropped and raises the
// overflow signal, which ends the connection, so a console that falls behind loses
// its connection instead of stalling the sessions.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/bounded_queue.hpp"
#include "base/doorbell.hpp"

namespace tovrick::link {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::size_t kConsoleQueueFrames = 1024;
inline constexpr std::uint64_t kConsoleQueueBytes = 32u << 20;

// A text (one JSON document) or binary message for the console, with what it holds
// of the byte budget until it is written.
struct ConsoleFrame {
    std::variant<std::string, SharedBytes> payload;
    std::uint32_t cost = 1;

    static ConsoleFrame text(std::string json);
    static ConsoleFrame binary(SharedBytes bytes);
};

class ConsoleQueue {
public:
    explicit ConsoleQueue(boost::asio::any_io_executor executor)
        : frames_(std::move(executor), kConsoleQueueFrames) {}

    bool offer(ConsoleFrame frame);

    // The writer's side: the next frame, and the budget it gives back once written.
    std::optional<ConsoleFrame> try_take() { return frames_.try_pop(); }
    void release(std::uint32_t cost) { budget_.fetch_add(cost, std::memory_order_relaxed); }
    void watch_frames(const DoorbellPtr& bell) { frames_.watch_data(bell); }
    bool has_frames() const { return frames_.size() > 0; }
    // The loop's side: whether a frame was refused for want of room, and the bells that
    // ring when that happens (the flag stays set, so a ring while nobody waits is kept).
    bool overflowed() const { return overflowed_.load(std::memory_order_acquire); }
    void watch_overflow(const DoorbellPtr& bell) { overflow_.add(bell); }
    // The connection ended: queued frames are dropped and every later offer fails
    // without raising the overflow signal.
    void close() { frames_.close_receiving(); }

private:
    void raise_overflow();

    BoundedQueue<ConsoleFrame> frames_;
    std::atomic<std::uint64_t> budget_{kConsoleQueueBytes};
    std::atomic<bool> overflowed_{false};
    Listeners overflow_;
};

// The sending handle of one console's queue; cloned freely.
class ConsoleSink {
public:
    explicit ConsoleSink(std::shared_ptr<ConsoleQueue> queue) : queue_(std::move(queue)) {}
    ConsoleQueue& queue() const { return *queue_; }

private:
    std::shared_ptr<ConsoleQueue> queue_;
};

// Whether the frame was queued; never waits.
bool queue_console_frame(const ConsoleSink& sink, ConsoleFrame frame);

}  // namespace tovrick::link
