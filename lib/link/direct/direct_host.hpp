#pragma once

// The host's side of the direct path of one session: rounds of offer, answer, punching
// and the controller's QUIC connection on the host's direct endpoint; then path probes
// and the choice of the path that carries video and audio.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "base/error.hpp"
#include "base/unbounded_queue.hpp"
#include "link/direct/direct_addresses.hpp"
#include "link/direct/direct_hub.hpp"
#include "link/direct/path_choice.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/lanes/lane_transport.hpp"
#include "link/paths/control_datagram.hpp"
#include "link/paths/session_paths.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::link {

inline constexpr std::chrono::seconds kAnswerWait{10};
inline constexpr std::chrono::seconds kDirectConnectWait{8};
inline constexpr std::chrono::milliseconds kPunchGap{100};
inline constexpr int kPunchPasses = 30;
inline constexpr std::chrono::milliseconds kProbeTick{250};
inline constexpr std::chrono::seconds kRoundAfterClose{2};

// The peer's offers or answers, in the order the session received them; closed when
// the session ends.
using DirectOffers = UnboundedQueue<proto::DirectOffer>;

// One echo of a path probe: the path it came back on and the probe's time stamp
// (`Clock::micros` of the session clock).
struct ProbeEcho {
    PathKind path = PathKind::relay;
    std::uint64_t t = 0;
};
using ProbeEchoes = UnboundedQueue<ProbeEcho>;

// One permit, given once the session has started; a permit given before the task waits
// still counts. Closing it without a permit ends the task.
using SessionStart = UnboundedQueue<std::monostate>;

// What the host's direct-path task needs of its session.
struct DirectHostInputs {
    std::uint64_t session_id = 0;
    // `observed` (the host as the server saw it for this session) and the injectable
    // look-ups; `server` is the hub's control connection's remote address when the hub
    // has one, and `local` and `round` are filled in by each round.
    GatherInputs addresses;
    // The server saw the controller on a loopback address (the `peer` of the host's
    // `Incoming`): both ends on this machine, so loopback and link-local targets of the
    // controller's answers are punched too.
    bool peer_is_local = false;
    std::shared_ptr<DirectHub> hub;
    // Queues one message on the session's send queue; an error when the queue refuses.
    std::function<Result<void>(const proto::HostMsg&)> send;
    // Tells the session's media side that video and audio lost the direct path.
    std::function<void()> media_lost = [] {};
    // After each announcement: `changed` when media moved to another path.
    std::function<void(bool changed)> media_moved = [](bool) {};
    std::shared_ptr<SessionPaths> paths;
    // The control datagram sealing state that seals the path probes.
    std::shared_ptr<DatagramSealing> sealing;
    // The session's lane senders, for the lane task of each direct connection.
    LaneSenders lanes;
    std::shared_ptr<DirectOffers> answers;
    std::shared_ptr<ProbeEchoes> echoes;
    std::shared_ptr<SessionStart> start;
    std::shared_ptr<Clock> clock;
};

// The task of one host session: waits for the start permit, then offers rounds until
// three in a row fail ("no direct path (symmetric NAT or a firewall?), staying on the
// relay") or the offer can't be queued. Run it on the hub endpoint's strand; the session
// ends it by aborting it (or by closing `start`, `answers` or `echoes`).
boost::asio::awaitable<void> run_direct_host(DirectHostInputs in);

// Sets the media path, tells the controller with `MediaPath` and the session that media
// moved, and on a loss tells the media side too.
void announce_media_path(const DirectHostInputs& in, bool direct, bool lost);

}  // namespace tovrick::link
