#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/error.hpp"
#include "link/host/session/admitted_session.hpp"
#include "link/host/session/host_hooks.hpp"
#include "link/host/session/session_link.hpp"
#include "link/lanes/lane_transport.hpp"
#include "link/secure/handshake_io.hpp"
#include "proto/framing.hpp"

namespace tovrick::link {

// The controller the server announced, as admission needs it.
struct AdmissionRequest {
    std::uint64_t session_id = 0;
    std::uint32_t control_code = 0;
    proto::Bytes init;  // the controller's first handshake message
    std::shared_ptr<LaneTable> table;
    std::shared_ptr<LaneConnection> connection;  // the relay path
    std::shared_ptr<Clock> clock;
    std::chrono::milliseconds handshake_deadline = handshake_io_deadline;
    SessionSetup setup;
    std::shared_ptr<LocalDisconnect> local;  // none: nobody ends sessions locally
    std::uint64_t local_seen = 0;
};

// Answers the controller's end-to-end handshake (with pairing when it pairs), sends the
// verdict, opens the session's lanes and starts what runs beside the driver. A refusal is
// sent to the controller before the error returns; on any error the session's lane
// registration is gone again.
boost::asio::awaitable<Result<AdmittedSession>> accept_controller(AdmissionRequest& request, HostHooks& hooks);

}  // namespace tovrick::link
