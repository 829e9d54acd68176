#pragma once

#include <memory>

#include "link/clock/clock.hpp"
#include "link/lanes/lane_transport.hpp"

namespace tovrick::link {

// The lane deadlines on a relay-task clock, so one injected clock (virtual in tests)
// drives both the waits of a task and the lanes it opens.
class ClockLaneClock final : public LaneClock {
public:
    explicit ClockLaneClock(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
    time_point now() const override { return clock_->now(); }
    boost::asio::awaitable<void> sleep_until(time_point at) override;

private:
    std::shared_ptr<Clock> clock_;
};

}  // namespace tovrick::link
