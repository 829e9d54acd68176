#include "link/glue/quic_path_connection.hpp"

#include "link/glue/quic_lane_connection.hpp"

namespace tovrick::link {

Result<void> QuicPathConnection::send_datagram(SharedBytes datagram) {
    auto sent = connection_->send_datagram(*datagram);
    if (!sent) return fail(sent.error().text());
    return {};
}

// Room a datagram keeps free in the send buffer for the packet framing around it.
constexpr std::size_t kDatagramFraming = 32;

bool QuicPathConnection::datagram_room(std::size_t len) const {
    const std::size_t room = connection_->datagram_send_room();
    return room >= kDatagramFraming && room - kDatagramFraming >= len;
}

std::shared_ptr<LaneConnection> QuicPathConnection::lanes() {
    if (!lanes_) lanes_ = std::make_shared<QuicLaneConnection>(connection_);
    return lanes_;
}

boost::asio::awaitable<Result<void>> QuicPathSendStream::write_chunks(std::span<const std::uint8_t> bytes) {
    auto written = co_await stream_.write_all(bytes);
    if (!written) co_return fail(written.error().text());
    co_return Result<void>{};
}

boost::asio::awaitable<void> QuicPathSendStream::finish() {
    if (stream_.finish()) (void)co_await stream_.flushed();
}

}  // namespace tovrick::link
