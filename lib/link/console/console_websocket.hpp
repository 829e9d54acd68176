#pragma once

#include <cstddef>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tovrick::link {

// An admitted console connection.
using ConsoleWebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

inline constexpr std::size_t kConsoleMessageLimit = 4u << 20;

// The limits and buffers of every admitted console connection: 4 MiB messages in,
// 128 KiB gathered before a write, and no timeouts or pings of the stream's own (the
// session keeps its own pings and silence deadline).
inline void configure_console_websocket(ConsoleWebSocket& ws) {
    namespace websocket = boost::beast::websocket;
    ws.read_message_max(kConsoleMessageLimit);
    ws.write_buffer_bytes(128 * 1024);
    auto timeouts = websocket::stream_base::timeout::suggested(boost::beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
}

}  // namespace tovrick::link
