#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "link/quic/stream.hpp"
#include "link/relay/relay_stream.hpp"
#include "link/stream_error.hpp"

namespace tovrick::link {

// The control stream's halves: the relay's first stream, or a bidirectional QUIC
// stream this side opened (used on its endpoint's strand). Callers go through these
// names only, so the halves can become one transport-neutral type in one place.
using ControlSend = std::variant<LinkSendStream, quic::SendStream>;
using ControlRecv = std::variant<LinkRecvStream, quic::RecvStream>;

boost::asio::awaitable<std::expected<void, StreamWriteError>> control_write_all(ControlSend& stream,
                                                                                std::span<const std::uint8_t> bytes);
// Up to out.size() bytes; 0 at the end of the stream.
boost::asio::awaitable<std::expected<std::size_t, StreamReadError>> control_read_some(ControlRecv& stream,
                                                                                      std::span<std::uint8_t> out);
// Exactly out.size() bytes; an end before that is `ClosedStream`.
boost::asio::awaitable<std::expected<void, StreamReadError>> control_read_exact(ControlRecv& stream,
                                                                                std::span<std::uint8_t> out);

}  // namespace tovrick::link
