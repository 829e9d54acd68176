#include "link/glue/relay_lane_connection.hpp"

#include "link/lanes/lane_stream_adapter.hpp"

namespace tovrick::link {

boost::asio::awaitable<Result<LaneSendPtr>> RelayLaneConnection::open_uni() {
    auto stream = co_await connection_->open_stream(0);
    if (!stream) {
        // A lane that cannot open reports the connection's close as it is.
        const auto* lost = std::get_if<StreamWriteError::ConnectionLost>(&stream.error().kind);
        co_return fail(lost ? lost->text : stream.error().text());
    }
    co_return adapt_send_stream(std::move(*stream));
}

boost::asio::awaitable<Result<LaneRecvPtr>> RelayLaneConnection::accept_uni() {
    auto stream = co_await connection_->accept_stream();
    if (!stream) {
        Error why = co_await closed();
        co_return std::unexpected(std::move(why));
    }
    co_return adapt_recv_stream(std::move(*stream));
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> RelayLaneConnection::recv_datagram() {
    auto datagram = co_await connection_->recv_datagram();
    if (!datagram) {
        Error why = co_await closed();
        co_return std::unexpected(std::move(why));
    }
    co_return std::move(*datagram);
}

boost::asio::awaitable<Error> RelayLaneConnection::closed() {
    const RelayClose close = co_await connection_->connection_closed();
    co_return Error{relay_error_text(close)};
}

Result<void> RelayPathConnection::send_datagram(SharedBytes datagram) {
    auto sent = connection_->send_datagram(*datagram);
    if (!sent) return fail(sent.error().text());
    return {};
}

bool RelayPathConnection::datagram_room(std::size_t len) const {
    // The writer's queue counts datagrams, not bytes; each is at most one datagram long.
    (void)len;
    return connection_->datagram_room();
}

}  // namespace tovrick::link
