#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/doorbell.hpp"

namespace tovrick::link {

// The time source of the relay tasks: real in the program, virtual in tests.
class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Rings `bell` once, at or after `at`.
    virtual void ring_at(time_point at, std::weak_ptr<Doorbell> bell) = 0;
};

class SteadyClock final : public Clock {
public:
    explicit SteadyClock(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void ring_at(time_point at, std::weak_ptr<Doorbell> bell) override;

private:
    boost::asio::any_io_executor executor_;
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

// Returns once `clock` has reached `at`.
boost::asio::awaitable<void> sleep_until(Clock& clock, Clock::time_point at);

}  // namespace tovrick::link
