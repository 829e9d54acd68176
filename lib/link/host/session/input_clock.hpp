#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

// The two small clocks of a host session: whether controller input arrived too late to
// replay, and when the controller was last heard from. Callers pass the current instant
// so that both run on virtual time in tests.
namespace tovrick::link {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::microseconds kInputLateAfter{2'000'000};
inline constexpr std::chrono::seconds kInputResyncAfter{5};

// Compares the controller's stamps with the host's clock without synchronising them: the
// smallest recent offset is the baseline, allowed to rise by 1 ms per second.
class InputClock {
public:
    explicit InputClock(SteadyTime epoch) : epoch_(epoch) {}

    // True when input stamped `t` (controller microseconds) must be dropped as late.
    // Always updates the clock.
    bool check_input_clock(std::uint64_t t, SteadyTime now);

    std::int64_t baseline() const noexcept { return baseline_; }
    bool in_late_stretch() const noexcept { return late_since_.has_value(); }

private:
    SteadyTime epoch_;
    std::int64_t baseline_ = 0;
    std::optional<SteadyTime> last_update_;
    std::optional<SteadyTime> late_since_;
};

// The moment the controller was last heard from; shared by the receive loop (writer)
// and the session driver (reader).
class ControllerLiveness {
public:
    explicit ControllerLiveness(SteadyTime heard) : heard_(heard) {}

    void mark_heard(SteadyTime now);
    // Zero when the stored instant lies after `now`.
    std::chrono::steady_clock::duration since_last_heard(SteadyTime now) const;

private:
    mutable std::mutex mutex_;
    SteadyTime heard_;
};

}  // namespace tovrick::link
