#include "console/console_server.hpp"

#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/trace.hpp"

namespace tovrick::console {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr int kBacklog = 128;
constexpr std::chrono::milliseconds kAcceptPause{100};

std::string os_error_text(const boost::system::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Never returns: the listener lives as long as the process.
asio::awaitable<void> accept_console_connections(std::shared_ptr<tcp::acceptor> acceptor, ConsoleToken token,
                                                 ConsoleConnection serve) {
    while (true) {
        auto strand = asio::make_strand(acceptor->get_executor());
        auto [ec, socket] = co_await acceptor->async_accept(strand, kTuple);
        if (ec) {
            trace::warn(kTraceTarget, "accepting a console connection failed: " + ec.message());
            asio::steady_timer pause(acceptor->get_executor(), kAcceptPause);
            (void)co_await pause.async_wait(kTuple);
            continue;
        }
        asio::co_spawn(strand, serve(std::move(socket), token), asio::detached);
    }
}

}  // namespace

std::expected<std::string, link::Problem> ConsoleServer::console_url() {
    const std::lock_guard lock(mutex_);
    if (url_) return *url_;
    auto url = start();
    if (url) url_ = *url;
    return url;
}

std::expected<std::string, link::Problem> ConsoleServer::start() {
    auto acceptor = std::make_shared<tcp::acceptor>(executor_);
    boost::system::error_code ec;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor->open(loopback.protocol(), ec);
    if (!ec) acceptor->bind(loopback, ec);
    if (!ec) acceptor->listen(kBacklog, ec);
    if (ec) return std::unexpected(link::Problem::failed(os_error_text(ec)));
    auto token = std::make_shared<const std::string>(make_console_access_token());
    const auto local = acceptor->local_endpoint(ec);
    if (ec) return std::unexpected(link::Problem::failed(os_error_text(ec)));
    std::string url = "ws://" + local.address().to_string() + ":" + std::to_string(local.port()) + "/" + *token;
    asio::co_spawn(executor_, accept_console_connections(std::move(acceptor), std::move(token), serve_), asio::detached);
    return url;
}

}  // namespace tovrick::console
