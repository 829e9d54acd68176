#include "link/clock/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace tovrick::link {

void SteadyClock::ring_at(time_point at, std::weak_ptr<Doorbell> bell) {
    const auto b = bell.lock();
    if (!b) return;
    auto timer = std::make_shared<boost::asio::steady_timer>(b->executor(), at);
    timer->async_wait([timer, bell = std::move(bell)](const boost::system::error_code&) {
        if (auto b = bell.lock()) b->ring();
    });
}

Clock::time_point ManualClock::now() const {
    const std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::ring_at(time_point at, std::weak_ptr<Doorbell> bell) {
    {
        const std::lock_guard lock(mutex_);
        if (at > now_) {
            due_.emplace(at, std::move(bell));
            return;
        }
    }
    if (auto b = bell.lock()) b->ring();
}

void ManualClock::advance(duration by) {
    std::vector<std::weak_ptr<Doorbell>> ring;
    {
        const std::lock_guard lock(mutex_);
        now_ += by;
        const auto end = due_.upper_bound(now_);
        for (auto it = due_.begin(); it != end; ++it) ring.push_back(std::move(it->second));
        due_.erase(due_.begin(), end);
    }
    for (auto& w : ring)
        if (auto b = w.lock()) b->ring();
}

boost::asio::awaitable<void> Clock::sleep_until(time_point at) {
    auto bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor);
    while (now() < at) {
        ring_at(at, bell);
        co_await bell->wait();
        // A cancelled wait ends the sleep early, as a deadline that lost its race must.
        const auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
    }
}

std::uint64_t Clock::micros() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count());
}

boost::asio::awaitable<void> SteadyClock::sleep_until(time_point at) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
    (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace tovrick::link
