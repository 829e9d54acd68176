#include "link/clock/clock_lane_clock.hpp"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

namespace tovrick::link {

boost::asio::awaitable<void> ClockLaneClock::sleep_until(time_point at) {
    auto bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor);
    while (clock_->now() < at) {
        clock_->ring_at(at, bell);
        co_await bell->wait();
        // A cancelled wait ends the sleep early, as a lane deadline that lost its race must.
        const auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
    }
}

}  // namespace tovrick::link
