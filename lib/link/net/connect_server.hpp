#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "link/net/server_config.hpp"
#include "link/net/server_link.hpp"
#include "link/clock/clock.hpp"
#include "link/random/random.hpp"
#include "link/session/controller_error.hpp"
#include "link/trust/trust_anchors.hpp"
#include "platform/udp/udp_system.hpp"

namespace tovrick::link {

inline constexpr std::chrono::seconds kQuicPhaseWithFallback{3};
inline constexpr std::chrono::seconds kQuicPhaseAlone{8};
inline constexpr std::chrono::seconds kWssPhase{8};
inline constexpr std::chrono::seconds kServerHelloWait{8};

// What a call runs on besides the network; tests bring virtual time, their own UDP
// system calls and their own certificate authorities.
struct ConnectOptions {
    std::shared_ptr<Clock> clock;  // none: the steady clock
    platform::UdpSystem* udp = &platform::system_udp();
    std::shared_ptr<const TrustAnchors> anchors = TrustAnchors::built_in();
    std::shared_ptr<Random> random = system_random();
};

struct ConnectFailure {
    Error error;
    // Set for a protocol version mismatch, which callers wait out longer.
    std::optional<ControllerError> controller;

    const std::string& text() const { return error.text(); }
};

// Everything one call of connect_server needs. The call takes it by reference, so every
// caller names it first: g++ 12 destroys a temporary twice when it is handed by value
// inside a co_await, as defaulted options would be. It must outlive the call.
struct ConnectCall {
    ClientRole role;
    std::shared_ptr<const ServerConfig> config;
    // The caller's fresh record of this call; the caller reads its flag after a failure.
    std::shared_ptr<CertObservation> mismatch;
    std::optional<proto::ServerRequest> first_request;
    ConnectOptions options;
};

// The control connection to the server: QUIC first (one attempt per address), the
// WebSocket fallback when QUIC fails and no pin was contradicted, or the WebSocket
// alone for a "wss://" server; then the hellos, first use and the version check.
// Cancelling the call drops whatever it had made.
boost::asio::awaitable<std::expected<ServerLink, ConnectFailure>> connect_server(ConnectCall& call);

// The caller's error for a failed call: `certMismatch` when a pin was contradicted,
// the failure's own kind, else `serverUnreachable` with the whole chain.
ControllerError connect_failure_error(const ConnectFailure& failure, const CertObservation& mismatch);

}  // namespace tovrick::link
