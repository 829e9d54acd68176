#include "link/glue/server_lanes.hpp"

#include "link/glue/quic_lane_connection.hpp"
#include "link/glue/relay_lane_connection.hpp"

namespace tovrick::link {

std::shared_ptr<LaneConnection> server_lanes(const ServerConnection& connection) {
    if (const auto* quic = std::get_if<std::shared_ptr<quic::Connection>>(&connection))
        return std::make_shared<QuicLaneConnection>(*quic);
    return std::make_shared<RelayLaneConnection>(std::get<std::shared_ptr<RelayConnection>>(connection));
}

}  // namespace tovrick::link
