#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "link/relay/relay_stream.hpp"
#include "link/net/server_config.hpp"
#include "proto/server_msg.hpp"

namespace tovrick::link {

// The client hello frame, then the first request's frame when there is one: the
// bytes of the one write that opens the control stream.
proto::Bytes client_hello_bytes(ClientRole role, const ServerConfig& config,
                                const std::optional<proto::ServerRequest>& first_request);

// One frame body of at most 65536 bytes; nothing at a clean end before its first byte.
boost::asio::awaitable<Result<std::optional<proto::Bytes>>> read_server_frame(LinkRecvStream& stream);

// Reads the server's first frame (at most 65536 bytes of body) as its hello.
boost::asio::awaitable<Result<proto::ServerHello>> read_server_hello(LinkRecvStream& stream);

}  // namespace tovrick::link
