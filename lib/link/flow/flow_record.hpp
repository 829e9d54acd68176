#pragma once

// The flow and rate-control record of one video stream, with the long-term reference
// state that shares its lock. Plain data: FlowState owns it under its lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace tovrick::link {

using SteadyTime = std::chrono::steady_clock::time_point;

// 32-bit frame numbers compared across the wrap: a is newer than b.
constexpr bool frame_newer(std::uint32_t a, std::uint32_t b) noexcept { return static_cast<std::int32_t>(a - b) > 0; }

struct InFlightFrame {
    SteadyTime sent;
    std::uint64_t size = 0;
    std::uint64_t bytes_before = 0;
    std::uint32_t frame = 0;
};

struct Arrival {
    std::uint64_t arrived_us = 0;
    std::uint64_t bytes_before = 0;
    double queuing_ms = 0;
};

// Samples of the last 10 seconds whose front is their minimum.
using WindowedMin = std::deque<std::pair<double, SteadyTime>>;

struct LossReport {
    std::optional<SteadyTime> at;
    std::uint32_t frames = 0;
    std::uint32_t stalled = 0;
};

enum class LtrSlotState : std::uint8_t { stale = 0, holds = 1, empty = 2 };

struct LtrSlot {
    std::uint32_t frame = 0;
    LtrSlotState state = LtrSlotState::empty;
};

enum class RecoveryKind : std::uint8_t { none, keyframe, ltr };

struct Recovery {
    RecoveryKind kind = RecoveryKind::none;
    std::uint32_t ltr_frame = 0;
    SteadyTime at{};
    std::uint32_t frame = 0;
};

struct LossDebounce {
    std::uint32_t frame = 0;
    std::optional<SteadyTime> at;
};

struct FlowRecord {
    // Frames in flight.
    std::uint32_t frame_counter = 0;
    std::uint32_t last_acked = 0;
    std::optional<std::uint32_t> highest_acked;
    std::deque<InFlightFrame> in_flight;
    std::uint64_t bytes_in_flight = 0;
    std::uint64_t bytes_sent = 0;
    double packets_per_frame = 1.0;
    std::optional<std::uint32_t> ignore_acks_through;

    // Measurements.
    double srtt_ms = 0;
    WindowedMin rtt_window;
    WindowedMin delay_window;
    std::deque<Arrival> arrivals;
    SteadyTime start{};

    // Rate control.
    double target_kbps = 4000.0;
    std::uint32_t max_kbps = 4000;
    std::uint32_t published_kbps = 4000;
    bool adaptive = true;
    bool overusing = false;
    std::uint32_t decreases = 0;
    double delay_at_decrease = 0;
    std::optional<double> measured_kbps;
    std::optional<SteadyTime> last_increase;
    std::optional<SteadyTime> hold_until;
    std::optional<SteadyTime> last_loss_cut;
    double loss = 0;
    std::optional<SteadyTime> loss_at;
    LossReport prev_report;
    bool window_exceeded = false;
    std::uint32_t version = 0;

    // Long-term references and recovery.
    std::vector<LtrSlot> ltr_slots;
    std::optional<SteadyTime> last_mark_at;
    std::optional<std::uint32_t> prev_frame;
    bool ltr_disabled = false;
    bool recovery_pending = false;
    std::uint32_t lost_after = 0;
    Recovery recovery;
    LossDebounce loss_debounce;
};

// Drops from the back every sample not below `value`, appends it, then drops samples
// older than 10 s from the front, never the last one.
void windowed_min_push(WindowedMin& window, double value, SteadyTime now);

// The lowest rate a decrease may reach for a stream limited to `max_kbps`.
std::uint32_t rate_floor(std::uint32_t max_kbps) noexcept;

// Moves `published_kbps` towards the target: down at once, up in steps of 5 %, or to
// the limit.
void publish_rate(FlowRecord& r) noexcept;

bool loss_hold_active(const FlowRecord& r, SteadyTime now) noexcept;

// The sending window in bytes, from the smallest recent round trip and the target.
std::uint64_t window_bytes(const FlowRecord& r) noexcept;
bool window_full(const FlowRecord& r, std::uint64_t frame_bytes) noexcept;

}  // namespace tovrick::link
