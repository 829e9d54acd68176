#pragma once

// The controller's side of the direct path of one session: answers every offer of the
// host, races QUIC attempts to the host's addresses (and to the ports its punch probes
// reveal), pins the host's certificate and hands the winning connection to the
// session's lanes and paths until it closes or the host starts a new round.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "link/direct/direct_addresses.hpp"
#include "link/direct/direct_host.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/lanes/lane_transport.hpp"
#include "link/paths/session_paths.hpp"
#include "link/quic/endpoint.hpp"
#include "proto/controller_msg.hpp"

namespace tovrick::link {

// What the controller's direct-path task needs of its session.
struct DirectControllerInputs {
    std::uint64_t session_id = 0;
    // `observed` (the controller as the server saw it), `server` (the control
    // connection's remote address) and the injectable look-ups; `local` and `round` are
    // filled in by each round.
    GatherInputs addresses;
    // Both ends on this machine (the server saw this side on loopback): loopback and
    // link-local addresses of the host's offers are tried too.
    bool peer_is_local = false;
    // The control connection's endpoint; its socket is the punch socket.
    std::shared_ptr<quic::Endpoint> endpoint;
    std::shared_ptr<SessionPaths> paths;
    LaneSenders lanes;
    // The host's offers, unchanged and in order; the session closes it when it ends.
    std::shared_ptr<DirectOffers> offers;
    // Puts one message on the session's command queue.
    std::function<void(const proto::ControllerMsg&)> send;
    std::shared_ptr<Clock> clock;
};

// The task of one controller session; it returns when the offer channel closes or
// when no certificate can be made ("direct paths are unavailable: ..."). Run it on the
// endpoint's strand.
boost::asio::awaitable<void> direct_controller_run(DirectControllerInputs in);

}  // namespace tovrick::link
