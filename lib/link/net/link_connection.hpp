#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "link/quic/connection.hpp"
#include "link/relay/relay_connection.hpp"
#include "link/relay/relay_stream.hpp"

namespace tovrick::link {

// A connection between a client and the server whichever transport carries it: the
// relay connection over a WebSocket, or a QUIC connection. Streams are unidirectional,
// the control stream aside; on QUIC every member runs on the endpoint's strand.
class LinkConnection {
public:
    explicit LinkConnection(std::shared_ptr<RelayConnection> relay) : relay_(std::move(relay)) {}
    explicit LinkConnection(std::shared_ptr<quic::Connection> quic) : quic_(std::move(quic)) {}

    // The relay's first stream, or on QUIC the bidirectional stream the client opens and
    // the server accepts. Taken once.
    boost::asio::awaitable<Result<std::pair<LinkSendStream, LinkRecvStream>>> control_stream();
    boost::asio::awaitable<std::expected<LinkSendStream, StreamWriteError>> open_stream(std::int32_t priority);
    // The next stream the peer opened; nullopt once the connection has ended.
    boost::asio::awaitable<std::optional<LinkRecvStream>> accept_stream();
    StreamResult<DatagramError> send_datagram(Bytes payload);
    // nullopt once the connection has ended.
    boost::asio::awaitable<std::optional<Bytes>> recv_datagram();

    void close(std::uint32_t code, std::string reason);
    // Why it ended, waiting for it; a QUIC application close keeps its code and reason.
    boost::asio::awaitable<RelayClose> closed();

    bool is_quic() const { return quic_ != nullptr; }
    const std::shared_ptr<RelayConnection>& relay() const { return relay_; }
    const std::shared_ptr<quic::Connection>& quic() const { return quic_; }

private:
    std::shared_ptr<RelayConnection> relay_;
    std::shared_ptr<quic::Connection> quic_;
};

}  // namespace tovrick::link
