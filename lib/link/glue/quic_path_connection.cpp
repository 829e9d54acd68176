#include "link/glue/quic_path_connection.hpp"

namespace tovrick::link {

Result<void> QuicPathConnection::send_datagram(SharedBytes datagram) {
    auto sent = connection_->send_datagram(*datagram);
    if (!sent) return fail(sent.error().text());
    return {};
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
