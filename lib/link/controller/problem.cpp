#include "link/controller/problem.hpp"

#include <array>

namespace tovrick::link {
namespace {

constexpr std::array<std::string_view, kProblemKinds> kTags{
    "serverUnreachable", "certMismatch",        "incompatible",           "serverLost",       "notConnected",
    "invalidCode",       "codeNotFound",        "rateLimited",            "hostBusy",         "serverTimeout",
    "hostOffline",       "hostKeyChanged",      "pairingRequired",        "pairingFailed",    "pairingUnavailable",
    "peerIncompatible",  "terminalUnavailable", "applicationUnavailable", "hostEnded",        "hostUnresponsive",
    "kicked",            "codeChanged",         "sessionEnded",           "noSession",        "noClipboardText",
    "failed",
};

// The sentences of the kinds without members.
constexpr std::string_view fixed_text(ProblemKind kind) {
    switch (kind) {
        case ProblemKind::CertMismatch: return "the server certificate doesn't match the pinned fingerprint";
        case ProblemKind::NotConnected: return "not connected to the server yet";
        case ProblemKind::InvalidCode: return "the control code must be 9 digits";
        case ProblemKind::CodeNotFound: return "control code not found, or the host is offline";
        case ProblemKind::RateLimited: return "too many attempts";
        case ProblemKind::HostBusy: return "the host has reached its session limit";
        case ProblemKind::ServerTimeout: return "the server didn't answer in time";
        case ProblemKind::HostOffline: return "the host is offline, waiting for it to come back";
        case ProblemKind::HostKeyChanged:
            return "the host's identity changed (it was reinstalled, or someone is impersonating it)";
        case ProblemKind::PairingRequired: return "the host requires a pairing code";
        case ProblemKind::PairingFailed: return "wrong pairing code";
        case ProblemKind::PairingUnavailable: return "the host doesn't accept pairing right now (too many wrong codes)";
        case ProblemKind::TerminalUnavailable: return "the host doesn't offer a remote terminal (unsupported or turned off)";
        case ProblemKind::ApplicationUnavailable: return "the host doesn't support remote applications";
        case ProblemKind::HostEnded: return "the host ended the session";
        case ProblemKind::HostUnresponsive: return "the host stopped responding";
        case ProblemKind::Kicked: return "the user at the host disconnected all controllers";
        case ProblemKind::CodeChanged: return "the user at the host changed the control code";
        case ProblemKind::SessionEnded: return "session ended";
        case ProblemKind::NoSession: return "no such session";
        case ProblemKind::NoClipboardText: return "no text on the local clipboard";
        default: return {};
    }
}

bool has_detail(ProblemKind kind) {
    return kind == ProblemKind::ServerUnreachable || kind == ProblemKind::ServerLost || kind == ProblemKind::Failed;
}

bool has_versions(ProblemKind kind) {
    return kind == ProblemKind::Incompatible || kind == ProblemKind::PeerIncompatible;
}

}  // namespace

std::string_view Problem::tag() const noexcept {
    return kTags[static_cast<std::size_t>(kind)];
}

std::string Problem::text() const {
    switch (kind) {
        case ProblemKind::ServerUnreachable: return "can't connect to the server: " + detail;
        case ProblemKind::ServerLost: return "lost connection to the server: " + detail;
        case ProblemKind::Failed: return detail;
        case ProblemKind::Incompatible:
            return "protocol version mismatch (server " + std::to_string(peer) + ", client " + std::to_string(ours) +
                   ")";
        case ProblemKind::PeerIncompatible:
            return "incompatible end-to-end protocol (host " + std::to_string(peer) + ", this computer " +
                   std::to_string(ours) + ")";
        default: return std::string(fixed_text(kind));
    }
}

bool Problem::retry() const noexcept {
    switch (kind) {
        case ProblemKind::RateLimited:
        case ProblemKind::HostKeyChanged:
        case ProblemKind::PairingRequired:
        case ProblemKind::PairingFailed:
        case ProblemKind::PairingUnavailable:
        case ProblemKind::PeerIncompatible:
        case ProblemKind::TerminalUnavailable:
        case ProblemKind::ApplicationUnavailable:
        case ProblemKind::Kicked:
        case ProblemKind::CodeChanged: return false;
        default: return true;
    }
}

void Problem::write_json(JsonWriter& out) const {
    out.begin_object().key("kind").string(tag());
    if (has_detail(kind)) out.key("detail").string(detail);
    if (kind == ProblemKind::Incompatible) out.key("server").number(peer).key("client").number(ours);
    if (kind == ProblemKind::PeerIncompatible) out.key("peer").number(peer).key("ours").number(ours);
    out.end_object();
}

bool Problem::operator==(const Problem& other) const noexcept {
    if (kind != other.kind) return false;
    if (has_detail(kind)) return detail == other.detail;
    if (has_versions(kind)) return peer == other.peer && ours == other.ours;
    return true;
}

Problem to_controller_error(const Error& error) {
    return Problem::failed(error.text());
}

Problem refusal_to_error(std::uint32_t reason) {
    switch (reason) {
        case 0: return Problem::of(ProblemKind::CodeNotFound);
        case 1: return Problem::of(ProblemKind::RateLimited);
        case 2: return Problem::of(ProblemKind::HostBusy);
        case 3: return Problem::of(ProblemKind::HostOffline);
        case 4: return Problem::of(ProblemKind::Kicked);
        default: return Problem::failed("the server refused the connection (reason " + std::to_string(reason) + ")");
    }
}

void ServerState::write_json(JsonWriter& out) const {
    out.begin_object().key("state");
    switch (phase) {
        case ServerPhase::connecting: out.string("connecting"); break;
        case ServerPhase::connected: out.string("connected"); break;
        case ServerPhase::disconnected:
            out.string("disconnected").key("reason");
            if (reason) reason->write_json(out);
            else out.null();
            break;
    }
    out.end_object();
}

}  // namespace tovrick::link
