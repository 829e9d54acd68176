#include "link/clock/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <vector>

namespace tovrick::link {

void SteadyClock::ring_at(time_point at, std::weak_ptr<Doorbell> bell) {
    auto timer = std::make_shared<boost::asio::steady_timer>(executor_, at);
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

boost::asio::awaitable<void> sleep_until(Clock& clock, Clock::time_point at) {
    auto bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor);
    while (clock.now() < at) {
        clock.ring_at(at, bell);
        co_await bell->wait();
    }
}

}  // namespace tovrick::link
