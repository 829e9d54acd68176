#include "link/glue/quic_lane_connection.hpp"

#include "link/lanes/lane_stream_adapter.hpp"

namespace tovrick::link {

boost::asio::awaitable<Result<LaneSendPtr>> QuicLaneConnection::open_uni() {
    auto stream = co_await connection_->open_uni();
    if (!stream) co_return fail(stream.error().text());
    co_return adapt_send_stream(std::move(*stream));
}

boost::asio::awaitable<Result<LaneRecvPtr>> QuicLaneConnection::accept_uni() {
    auto stream = co_await connection_->accept_uni();
    if (!stream) co_return fail(stream.error().text());
    co_return adapt_recv_stream(std::move(*stream));
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> QuicLaneConnection::recv_datagram() {
    auto datagram = co_await connection_->recv_datagram();
    if (!datagram) co_return fail(datagram.error().text());
    co_return std::move(*datagram);
}

}  // namespace tovrick::link
