/*
 * Gives a controller problem its two outward forms, a fixed tag and a readable sentence, and turns
 * the server's numeric refusal reason into such a problem. The sentence draws on the detail text
 * or the two version numbers only for the kinds that carry them.
 */
#include "link/session/controller_error.hpp"

namespace tovrick::link {

// The view points at string literals, so it stays valid after the error object is gone. The return
// after the switch covers a value outside the listed kinds.
std::string_view ControllerError::tag() const noexcept {
    switch (kind) {
        case ControllerErrorKind::ServerUnreachable: return "serverUnreachable";
        case ControllerErrorKind::CertMismatch: return "certMismatch";
        case ControllerErrorKind::Incompatible: return "incompatible";
        case ControllerErrorKind::ServerLost: return "serverLost";
        case ControllerErrorKind::CodeNotFound: return "codeNotFound";
        case ControllerErrorKind::RateLimited: return "rateLimited";
        case ControllerErrorKind::HostBusy: return "hostBusy";
        case ControllerErrorKind::HostOffline: return "hostOffline";
        case ControllerErrorKind::Kicked: return "kicked";
        case ControllerErrorKind::Failed: return "failed";
    }
    return "failed";
}

// Whoever builds the error must fill in the detail for ServerUnreachable, ServerLost and Failed,
// and both versions for Incompatible, because the other kinds ignore them.
std::string ControllerError::text() const {
    switch (kind) {
        case ControllerErrorKind::ServerUnreachable: return "can't connect to the server: " + detail;
        case ControllerErrorKind::CertMismatch: return "the server certificate doesn't match the pinned fingerprint";
        case ControllerErrorKind::Incompatible:
            return "protocol version mismatch (server " + std::to_string(server) + ", client " +
                   std::to_string(client) + ")";
        case ControllerErrorKind::ServerLost: return "lost connection to the server: " + detail;
        case ControllerErrorKind::CodeNotFound: return "control code not found, or the host is offline";
        case ControllerErrorKind::RateLimited: return "too many attempts";
        case ControllerErrorKind::HostBusy: return "the host has reached its session limit";
        case ControllerErrorKind::HostOffline: return "the host is offline, waiting for it to come back";
        case ControllerErrorKind::Kicked: return "the user at the host disconnected all controllers";
        case ControllerErrorKind::Failed: return detail;
    }
    return detail;
}

// An unlisted reason still yields an error and keeps its number: 7 becomes Failed with "the server
// refused the connection (reason 7)". The trailing zeros are the version fields, which these kinds
// don't use.
ControllerError refusal_to_error(std::uint32_t reason) {
    switch (reason) {
        case 0: return {ControllerErrorKind::CodeNotFound, {}, 0, 0};
        case 1: return {ControllerErrorKind::RateLimited, {}, 0, 0};
        case 2: return {ControllerErrorKind::HostBusy, {}, 0, 0};
        case 3: return {ControllerErrorKind::HostOffline, {}, 0, 0};
        case 4: return {ControllerErrorKind::Kicked, {}, 0, 0};
        default:
            return {ControllerErrorKind::Failed,
                    "the server refused the connection (reason " + std::to_string(reason) + ")", 0, 0};
    }
}

}  // namespace tovrick::link
