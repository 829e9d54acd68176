#pragma once

#include <memory>

#include "link/lanes/lane_transport.hpp"
#include "link/quic/connection.hpp"

namespace tovrick::link {

// The lanes over a QUIC connection of our endpoint (a server connection or a direct
// one). The lanes run on the endpoint's strand, as every member of the connection must.
class QuicLaneConnection final : public LaneConnection {
public:
    explicit QuicLaneConnection(std::shared_ptr<quic::Connection> connection) : connection_(std::move(connection)) {}

    // Opened at priority 0; the lane sets its own right after.
    boost::asio::awaitable<Result<LaneSendPtr>> open_uni() override;
    boost::asio::awaitable<Result<LaneRecvPtr>> accept_uni() override;
    boost::asio::awaitable<Result<std::vector<std::uint8_t>>> recv_datagram() override;
    bool closed() const override { return connection_->close_record().has_value(); }

private:
    std::shared_ptr<quic::Connection> connection_;
};

}  // namespace tovrick::link
