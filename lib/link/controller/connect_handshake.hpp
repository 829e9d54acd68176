#pragma once

// The controller's half of the end-to-end handshake in a connect: the introduction and
// first message before the server is asked, the rest on the session's control lanes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "link/console/console_request.hpp"
#include "link/controller/controller_engine.hpp"
#include "link/controller/problem.hpp"
#include "link/secure/controller_handshake.hpp"

namespace tovrick::link {

// What the connect checked of the request and dials.
struct ConnectTarget {
    std::uint32_t code = 0;
    std::optional<std::string> pairing;  // normalised
    std::optional<PublicKey> host_key;   // the saved one
};

// The introduction from the request, clamped; "conflicting session modes" when more
// than one of terminal, application and view-only is asked for.
std::expected<proto::ControllerIntro, Problem> controller_intro(const ControllerIdentity& identity,
                                                                const call::Connect& request);

// Stage 1: the pattern, the pairing start and the first Noise message in a HandshakeInit.
std::expected<PendingHandshake, Problem> begin_connect_handshake(const ControllerIdentity& identity,
                                                                 const call::Connect& request,
                                                                 const ConnectTarget& target);

// Stage 2, on the host's control lane and ours.
boost::asio::awaitable<std::expected<ControllerHandshakeResult, Problem>> finish_connect_handshake(
    PendingHandshake& pending, HandshakeStream& lanes);

// The handshake's failure in the controller's error kinds.
Problem handshake_problem(const HandshakeProblem& problem);

}  // namespace tovrick::link
