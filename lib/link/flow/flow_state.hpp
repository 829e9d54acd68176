#pragma once

// The flow record of one video stream behind its lock, shared by the stream's encoder
// thread and the session's receive loop. Every operation holds the lock for its whole
// duration; changes raise `version` and wake the threads waiting for window room.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "link/clock/clock.hpp"
#include "link/flow/flow_record.hpp"
#include "link/flow/ltr_control.hpp"

namespace tovrick::link {

class FlowState {
public:
    explicit FlowState(std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>());

    // Encoder thread.
    void set_rate_limit(std::uint32_t kbps, bool adaptive);
    std::uint32_t rate_for_encoder() const;
    LtrControl decide_ltr_control(std::size_t slot_count);
    FrameRef ltr_feedback(std::uint64_t size, bool keyframe, const LtrControl& control,
                          const std::optional<LtrReport>& report);
    bool recovery_pending() const;
    void forget_frame(std::uint32_t frame);
    bool window_full(std::uint64_t frame_bytes) const;
    // Waits while the window is full for a frame of `frame_bytes`, marking the window as
    // exceeded, for at most `budget` or until `stop` is set. True when there is room.
    bool wait_for_window(std::uint64_t frame_bytes, const std::atomic<bool>& stop,
                         std::chrono::milliseconds budget = std::chrono::milliseconds(50));

    // Session driver and link engine.
    std::uint32_t next_frame_number() const;
    bool flow_is_stalled() const;
    void flow_reset();

    // Controller feedback.
    void on_ack_timing(std::uint32_t frame, std::uint64_t arrived_us);
    bool on_frame_lost(std::uint32_t decoded);
    void on_loss_report(std::uint32_t frames, std::uint32_t stalled);
    void reset_flow_windows(bool full);

    // Wakes the window waiters without a change (the stream is told to stop).
    void wake();

    FlowRecord snapshot() const;

private:
    void changed();

    std::shared_ptr<const Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    FlowRecord r_;
};

inline constexpr std::size_t kFlowStreams = 4;

// The four flow states of a session with their initial values.
std::array<std::shared_ptr<FlowState>, kFlowStreams> new_flow_state(
    const std::shared_ptr<const Clock>& clock = std::make_shared<SteadyClock>());

// How the host's receive loop reports the controller's feedback to the four streams;
// a stream index of 4 or more is ignored.
class FlowFeedback {
public:
    explicit FlowFeedback(std::array<std::shared_ptr<FlowState>, kFlowStreams> streams) : streams_(std::move(streams)) {}

    void on_ack_timing(std::size_t stream, std::uint32_t frame, std::uint64_t arrived_us);
    void reset_flow_windows(bool full);
    bool on_frame_lost(std::size_t stream, std::uint32_t decoded);
    void on_loss_report(std::size_t stream, std::uint32_t frames, std::uint32_t stalled);

private:
    std::array<std::shared_ptr<FlowState>, kFlowStreams> streams_;
};

}  // namespace tovrick::link
