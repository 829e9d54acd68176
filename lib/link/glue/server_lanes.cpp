#include "link/glue/server_lanes.hpp"

#include "link/glue/quic_lane_connection.hpp"
#include "link/glue/relay_lane_connection.hpp"

namespace tovrick::link {

std::shared_ptr<LaneConnection> server_lanes(const LinkConnection& connection) {
    if (connection.is_quic()) return std::make_shared<QuicLaneConnection>(connection.quic());
    return std::make_shared<RelayLaneConnection>(connection.relay());
}

}  // namespace tovrick::link
