#pragma once

#include <memory>

#include "link/lanes/lane_transport.hpp"
#include "link/paths/path_interfaces.hpp"
#include "link/relay/relay_connection.hpp"

namespace tovrick::link {

// The lanes over the relay connection of a WebSocket server connection. Once the
// connection can deliver no more, every call fails with its recorded close.
class RelayLaneConnection final : public LaneConnection {
public:
    explicit RelayLaneConnection(std::shared_ptr<RelayConnection> connection) : connection_(std::move(connection)) {}

    // Opened at priority 0; the lane sets its own before the first byte latches the queue.
    boost::asio::awaitable<Result<LaneSendPtr>> open_uni() override;
    boost::asio::awaitable<Result<LaneRecvPtr>> accept_uni() override;
    boost::asio::awaitable<Result<std::vector<std::uint8_t>>> recv_datagram() override;
    bool closed() const override { return connection_->close_record().has_value(); }

private:
    boost::asio::awaitable<Error> closed();

    std::shared_ptr<RelayConnection> connection_;
};

// The session paths' datagrams over the relay connection.
class RelayPathConnection final : public PathConnection {
public:
    explicit RelayPathConnection(std::shared_ptr<RelayConnection> connection) : connection_(std::move(connection)) {}

    Result<void> send_datagram(SharedBytes datagram) override;
    bool datagram_room(std::size_t len) const override;

private:
    std::shared_ptr<RelayConnection> connection_;
};

}  // namespace tovrick::link
