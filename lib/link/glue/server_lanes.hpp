#pragma once

#include <memory>

#include "link/lanes/lane_transport.hpp"
#include "link/net/link_connection.hpp"

namespace tovrick::link {

// The lanes of a server connection, whichever transport won. Over QUIC they must run on
// the endpoint's strand.
std::shared_ptr<LaneConnection> server_lanes(const LinkConnection& connection);

}  // namespace tovrick::link
