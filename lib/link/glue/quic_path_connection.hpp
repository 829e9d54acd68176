#pragma once

#include <memory>

#include "link/paths/path_interfaces.hpp"
#include "link/quic/connection.hpp"

namespace tovrick::link {

// The session paths' datagrams over a QUIC connection of our endpoint.
class QuicPathConnection final : public PathConnection {
public:
    explicit QuicPathConnection(std::shared_ptr<quic::Connection> connection) : connection_(std::move(connection)) {}

    Result<void> send_datagram(SharedBytes datagram) override;
    bool datagram_room(std::size_t len) const override;
    std::shared_ptr<LaneConnection> lanes() override;
    const std::shared_ptr<quic::Connection>& connection() const noexcept { return connection_; }

private:
    std::shared_ptr<quic::Connection> connection_;
    std::shared_ptr<LaneConnection> lanes_;
};

// The direct path's control lane over a QUIC send stream.
class QuicPathSendStream final : public PathSendStream {
public:
    explicit QuicPathSendStream(quic::SendStream stream) : stream_(std::move(stream)) {}

    boost::asio::awaitable<Result<void>> write_chunks(std::span<const std::uint8_t> bytes) override;
    // Waits for the peer's acknowledgement of everything and the finish.
    boost::asio::awaitable<void> finish() override;

private:
    quic::SendStream stream_;
};

}  // namespace tovrick::link
