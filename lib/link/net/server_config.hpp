#pragma once

#include <optional>
#include <string>

#include "link/trust/server_trust.hpp"
#include "proto/server_msg.hpp"

namespace tovrick::link {

// The role announced in the client hello: 0 host, 1 controller, other numbers unchanged.
using ClientRole = proto::PeerRole;

// The relay settings one connection is made with, shared read-only.
struct ServerConfig {
    std::string server;  // as configured: "host:port", optionally "wss://host:port"
    std::string computer_name;
    std::string os_description;
    std::optional<std::string> fallback;  // the WebSocket fallback's server text, trimmed
    ServerTrust trust;
};

}  // namespace tovrick::link
