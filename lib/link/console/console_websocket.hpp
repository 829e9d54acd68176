#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tovrick::link {

// An admitted console connection.
using ConsoleWebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

}  // namespace tovrick::link
