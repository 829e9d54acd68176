#pragma once

// Where a session hands the direct-path tasks what arrives for them: offers, answers and
// media-path announcements from the control lane, probes and echoes from the control
// datagrams; and the copy of the control lane's sealed frames for the direct path.

#include <memory>
#include <optional>

#include "link/direct/direct_host.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/paths/control_datagram.hpp"
#include "link/paths/session_paths.hpp"
#include "proto/datagram.hpp"
#include "proto/controller_msg.hpp"
#include "proto/host_msg.hpp"
#include "proto/net_addr.hpp"
#include "proto/sealing.hpp"

namespace tovrick::link {

// The controller's side: a host's offer goes to the task, a `MediaPath` moves media.
// True when the message was one of these.
bool feed_host_direct(const proto::HostMsg& message, DirectOffers& offers, SessionPaths& paths);

// The host's side: a controller's answer goes to the task. True when it was one.
bool feed_controller_direct(const proto::ControllerMsg& message, DirectOffers& answers);

// The controller's side: a host's probe is echoed on the path it came over (over the
// direct path only while it is still installed). True when it was a probe.
bool echo_probe(const ControlDatagram& datagram, proto::Opener& opener, DatagramSealing& sealing,
                const SessionPaths& paths);
// The echo of an opened probe with time stamp `t` that came over the direct path or not.
void send_probe_echo(std::uint64_t t, bool direct, DatagramSealing& sealing, const SessionPaths& paths);

// The host's side: the echo of one of its probes, with the path it came back on.
std::optional<ProbeEcho> probe_echo(const ControlDatagram& datagram, proto::Opener& opener);

// `observed` is where the server saw this side (the host's `Incoming`, the controller's
// grant): on loopback, both ends are on the server's machine, so the peer's loopback
// and link-local punch targets stand.
bool observed_on_loopback(const proto::SocketAddr& observed);
// The host's stricter test: the server saw the controller itself (the `peer` of its
// `Incoming`) on loopback, so the controller's loopback targets are this machine's own.
bool peer_on_loopback(const proto::IpAddr& peer);

}  // namespace tovrick::link
