#pragma once

// A session the connect has opened and registered, as its supervisor gets it.

#include <cstdint>
#include <memory>

#include "link/console/console_senders.hpp"
#include "link/controller/session_handle.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/net/server_link.hpp"
#include "link/secure/key_schedule.hpp"
#include "proto/server_msg.hpp"

namespace tovrick::link {

class LocalClipboard;

struct ConnectedSession {
    std::uint32_t sid = 0;
    std::uint32_t code = 0;
    proto::SessionGrant grant;  // its `observed` starts the direct path
    SessionKeys keys;
    LaneSet lanes;               // the registration; released, the session is unregistered
    LaneStream host_control;     // the host's control lane, just past the handshake
    LaneSendPtr control;         // ours, past the confirmation
    LaneSendPtr bulk;
    SessionHandle handle;        // what the dispatch reaches of the session
    SessionConsole console;
    bool clipboard = false;
    std::shared_ptr<LocalClipboard> local_clipboard;  // normal mode with a factory only
    std::shared_ptr<ServerLink> server;               // its QUIC endpoint serves the direct path
    std::shared_ptr<LaneConnection> relay_lanes;      // opens further lanes over the server
};

}  // namespace tovrick::link
