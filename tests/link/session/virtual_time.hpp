#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "link/session/session_writer.hpp"

namespace tovrick::link::test {

// A clock that moves only when a test moves it.
struct VirtualClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<VirtualClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept { return time_point(duration(ticks.load())); }
    static void advance(duration d) noexcept { ticks += d.count(); }

    static inline std::atomic<rep> ticks{0};
};

// The reactor never sleeps for a virtual timer; tests poll.
struct VirtualWaitTraits {
    static VirtualClock::duration to_wait_duration(const VirtualClock::duration&) { return {}; }
    static VirtualClock::duration to_wait_duration(const VirtualClock::time_point&) { return {}; }
};

using VirtualTimer = boost::asio::basic_waitable_timer<VirtualClock, VirtualWaitTraits>;

// Sleeps on virtual time; a cancelled sleep returns at once.
inline boost::asio::awaitable<void> virtual_sleep(VirtualClock::duration d) {
    VirtualTimer timer(co_await boost::asio::this_coro::executor, d);
    (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// The link's clock on that virtual time.
class VirtualTimeClock final : public Clock {
public:
    time_point now() const override { return time_point(VirtualClock::now().time_since_epoch()); }
    void ring_at(time_point at, std::weak_ptr<Doorbell> bell) override {
        const auto b = bell.lock();
        if (!b) return;
        auto timer = std::make_shared<VirtualTimer>(b->executor(), VirtualClock::duration(at - now()));
        timer->async_wait([timer, bell = std::move(bell)](const boost::system::error_code&) {
            if (auto rung = bell.lock()) rung->ring();
        });
    }
    boost::asio::awaitable<void> sleep_until(time_point at) override {
        return virtual_sleep(VirtualClock::duration(at - now()));
    }
};

// Runs the io_context, moving virtual time on in `step`s, until `done` holds or
// `limit` of virtual time has passed. Returns the virtual time that passed.
inline VirtualClock::duration run_virtual(boost::asio::io_context& io, const std::function<bool()>& done,
                                          VirtualClock::duration limit,
                                          VirtualClock::duration step = std::chrono::milliseconds(100)) {
    const auto start = VirtualClock::now();
    while (true) {
        io.restart();
        io.poll();
        if (done() || VirtualClock::now() - start >= limit) return VirtualClock::now() - start;
        VirtualClock::advance(step);
    }
}

}  // namespace tovrick::link::test
