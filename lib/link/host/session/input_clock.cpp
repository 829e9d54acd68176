#include "link/host/session/input_clock.hpp"

#include <algorithm>

#include "base/trace.hpp"

namespace tovrick::link {
namespace {

constexpr std::string_view target = "tovrick_link::host";

// Microseconds of a span of time; a span that runs backwards counts as 0.
std::int64_t micros_between(SteadyTime from, SteadyTime to) {
    if (to <= from) return 0;
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

}  // namespace

bool InputClock::check_input_clock(std::uint64_t t, SteadyTime now) {
    // Wrapping difference: a controller stamp above 2^63 still gives a usable offset.
    const auto sample = static_cast<std::int64_t>(static_cast<std::uint64_t>(micros_between(epoch_, now)) - t);
    std::int64_t baseline = sample;
    if (last_update_) baseline = std::min(baseline_ + micros_between(*last_update_, now) / 1000, sample);
    last_update_ = now;

    const std::int64_t lateness = sample - baseline;
    if (lateness <= kInputLateAfter.count()) {
        baseline_ = baseline;
        late_since_.reset();
        return false;
    }
    const SteadyTime stretch = late_since_.value_or(now);
    if (now - stretch > kInputResyncAfter) {
        trace::warn(target, "input has been arriving late for 5s, the network path got slower: resynchronizing");
        baseline_ = sample;
        late_since_.reset();
        return false;
    }
    baseline_ = baseline;
    late_since_ = stretch;
    return true;
}

void ControllerLiveness::mark_heard(SteadyTime now) {
    std::lock_guard lock(mutex_);
    heard_ = now;
}

std::chrono::steady_clock::duration ControllerLiveness::since_last_heard(SteadyTime now) const {
    std::lock_guard lock(mutex_);
    if (now <= heard_) return {};
    return now - heard_;
}

}  // namespace tovrick::link
