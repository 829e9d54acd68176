#include "link/controller/connect_handshake.hpp"

#include "link/host/session/controller_filter.hpp"

namespace tovrick::link {
namespace {

using proto::SessionMode;

std::expected<SessionMode, Problem> session_mode(const call::Connect& request) {
    const int asked = int{request.terminal} + int{request.application} + int{request.view_only};
    if (asked > 1) return std::unexpected(Problem::failed("conflicting session modes"));
    if (request.terminal) return SessionMode::TerminalOnly;
    if (request.application) return SessionMode::ApplicationOnly;
    if (request.view_only) return SessionMode::ViewOnly;
    return SessionMode::Desktop;
}

}  // namespace

std::expected<proto::ControllerIntro, Problem> controller_intro(const ControllerIdentity& identity,
                                                                const call::Connect& request) {
    auto mode = session_mode(request);
    if (!mode) return std::unexpected(std::move(mode.error()));
    proto::ControllerIntro intro;
    intro.version = proto::kIntroVersion;
    intro.name = identity.name;
    intro.os = identity.os;
    intro.settings = clamp_quality(request.settings);
    intro.audio = request.audio;
    intro.view = request.view;
    if (intro.view.size() > kVideoStreams) intro.view.resize(kVideoStreams);
    intro.privacy = request.privacy && *mode != SessionMode::ViewOnly;
    intro.mode = *mode;
    return intro;
}

std::expected<PendingHandshake, Problem> begin_connect_handshake(const ControllerIdentity& identity,
                                                                 const call::Connect& request,
                                                                 const ConnectTarget& target) {
    auto intro = controller_intro(identity, request);
    if (!intro) return std::unexpected(std::move(intro.error()));
    ControllerHandshakeInputs inputs{.static_key = identity.static_key, .intro = proto::encode_controller_intro(*intro)};
    if (target.pairing) {
        // Pairing now: the saved key is neither sent nor compared.
        inputs.pairing = ControllerPairing{*target.pairing, target.code};
    } else {
        inputs.known_host_key = target.host_key;
    }
    auto pending = initiate_handshake(std::move(inputs));
    if (!pending) return std::unexpected(to_controller_error(pending.error()));
    return std::move(*pending);
}

boost::asio::awaitable<std::expected<ControllerHandshakeResult, Problem>> finish_connect_handshake(
    PendingHandshake& pending, HandshakeStream& lanes) {
    auto done = co_await pending.complete(lanes);
    if (!done) co_return std::unexpected(handshake_problem(done.error()));
    co_return std::move(*done);
}

Problem handshake_problem(const HandshakeProblem& problem) {
    switch (problem.kind) {
        case HandshakeProblemKind::failed: return to_controller_error(problem.error);
        case HandshakeProblemKind::hostKeyChanged: return Problem::of(ProblemKind::HostKeyChanged);
        case HandshakeProblemKind::pairingRequired: return Problem::of(ProblemKind::PairingRequired);
        case HandshakeProblemKind::pairingFailed: return Problem::of(ProblemKind::PairingFailed);
        case HandshakeProblemKind::pairingUnavailable: return Problem::of(ProblemKind::PairingUnavailable);
        case HandshakeProblemKind::peerIncompatible: return Problem::peer_incompatible(problem.peer, problem.ours);
        case HandshakeProblemKind::terminalUnavailable: return Problem::of(ProblemKind::TerminalUnavailable);
        case HandshakeProblemKind::applicationUnavailable: return Problem::of(ProblemKind::ApplicationUnavailable);
    }
    return to_controller_error(problem.error);
}

}  // namespace tovrick::link
