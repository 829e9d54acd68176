#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/doorbell.hpp"

namespace tovrick::link {

// The monotonic time of every deadline, wait and timestamp of the link: real in the
// program, virtual in tests.
class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Rings `bell` once, at or after `at`.
    virtual void ring_at(time_point at, std::weak_ptr<Doorbell> bell) = 0;
    // Returns once the clock has reached `at`, or earlier when cancelled.
    virtual boost::asio::awaitable<void> sleep_until(time_point at);

    // Not a coroutine itself, so a converted duration is no temporary in a coroutine frame.
    boost::asio::awaitable<void> sleep_for(duration d) { return sleep_until(now() + d); }
    // Microseconds on this clock, the unit of the link's wire timestamps.
    std::uint64_t micros() const;
};

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    // The timer runs on the bell's executor, where its task waits.
    void ring_at(time_point at, std::weak_ptr<Doorbell> bell) override;
    // One real timer on the waiting task's executor: hot paths guard every write with
    // a wait that is nearly always cancelled.
    boost::asio::awaitable<void> sleep_until(time_point at) override;
};

// Virtual time: stands still until `advance` moves it and rings what fell due.
class ManualClock final : public Clock {
public:
    time_point now() const override;
    void ring_at(time_point at, std::weak_ptr<Doorbell> bell) override;
    void advance(duration by);

private:
    mutable std::mutex mutex_;
    time_point now_{};
    std::multimap<time_point, std::weak_ptr<Doorbell>> due_;
};

// One pending wake-up for one task: arming again for a later time keeps the earlier
// ring (the task re-arms after it), so a task never holds more than a few timers.
class Alarm {
public:
    Alarm(Clock& clock, DoorbellPtr bell) : clock_(clock), bell_(std::move(bell)) {}

    void arm(Clock::time_point at) {
        if (pending_ && clock_.now() >= *pending_) pending_.reset();
        if (pending_ && *pending_ <= at) return;
        pending_ = at;
        clock_.ring_at(at, bell_);
    }

private:
    Clock& clock_;
    DoorbellPtr bell_;
    std::optional<Clock::time_point> pending_;
};

}  // namespace tovrick::link
