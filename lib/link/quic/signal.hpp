#pragma once

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovrick::link::quic {

// Wakes every coroutine waiting on it. Waiters re-check their condition in a loop; all
// users run on one strand, so no notification falls between a check and a wait.
class Signal {
public:
    explicit Signal(const boost::asio::any_io_executor& ex) : timer_(ex, Clock::time_point::max()) {}

    boost::asio::awaitable<void> wait() {
        boost::system::error_code ec;
        co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    void notify() { timer_.cancel(); }

private:
    using Clock = std::chrono::steady_clock;
    boost::asio::steady_timer timer_;
};

}  // namespace tovrick::link::quic
