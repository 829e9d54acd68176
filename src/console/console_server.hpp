#pragma once

// The loopback console server: started by the first request for its address, then
// listening on a port of the system's choice for the rest of the process's life.

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "console/console_admission.hpp"
#include "link/controller/problem.hpp"

namespace tovrick::console {

// Runs one accepted console connection, from its admission on.
using ConsoleConnection = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket, ConsoleToken)>;

class ConsoleServer {
public:
    ConsoleServer(boost::asio::any_io_executor executor, ConsoleConnection serve)
        : executor_(std::move(executor)), serve_(std::move(serve)) {}

    // "ws://127.0.0.1:<port>/<token>". The first successful call starts the server;
    // a failed start leaves it unstarted for the next call to try again.
    std::expected<std::string, link::Problem> console_url();

private:
    std::expected<std::string, link::Problem> start();

    boost::asio::any_io_executor executor_;
    ConsoleConnection serve_;
    std::mutex mutex_;
    std::optional<std::string> url_;
};

}  // namespace tovrick::console
