#pragma once

// Who may open the console: a WebSocket upgrade whose path is the per-run access
// token and whose origin is one of the application's own web views.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/error.hpp"
#include "link/console/console_websocket.hpp"

namespace tovrick::console {

inline constexpr std::string_view kTraceTarget = "tovrick_lib::console";
inline constexpr std::chrono::seconds kAdmissionDeadline{10};

using link::ConsoleWebSocket;
using ConsoleToken = std::shared_ptr<const std::string>;

// 32 lower-case hexadecimal digits from 16 bytes of the system's secure generator.
std::string make_console_access_token();

// "/" and exactly the token, compared over every byte; a query after it is ignored.
bool console_path_matches(std::string_view target, std::string_view token);
// The first Origin header, when it is visible ASCII and one of the web views' origins.
bool console_origin_allowed(const boost::beast::http::request<boost::beast::http::empty_body>& request);

// The WebSocket server handshake with the admission check; a rejected request gets a
// bare 403 reply and a warn line. Fails when the peer is not admitted or the
// handshake breaks off.
boost::asio::awaitable<Result<void>> accept_console_handshake(ConsoleWebSocket& ws, std::string_view token);

// What a connection runs before anything else: no Nagle, then the handshake within
// 10 seconds. Nothing when the peer was not admitted.
boost::asio::awaitable<std::optional<ConsoleWebSocket>> admit_console_connection(boost::asio::ip::tcp::socket socket,
                                                                               ConsoleToken token);

}  // namespace tovrick::console
