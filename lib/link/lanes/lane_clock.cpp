#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "link/lanes/lane_transport.hpp"

namespace tovrick::link {

boost::asio::awaitable<void> SteadyLaneClock::sleep_until(time_point at) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

}  // namespace tovrick::link
