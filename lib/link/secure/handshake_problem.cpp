/*
 * Turns a failure kind into a HandshakeProblem that pairs the kind with text a user can read. The
 * version mismatch has its own builder, because its text and fields carry both version numbers.
 */
#include "link/secure/handshake_problem.hpp"

namespace tovrick::link {

HandshakeProblem HandshakeProblem::of(HandshakeProblemKind kind) {
    // This text stays for failed, and for a kind that is added without a case of its own below.
    const char* text = "end-to-end handshake failed";
    switch (kind) {
        case HandshakeProblemKind::failed: break;
        case HandshakeProblemKind::hostKeyChanged:
            text = "the host's identity changed (it was reinstalled, or someone is impersonating it)";
            break;
        case HandshakeProblemKind::pairingRequired: text = "the host requires a pairing code"; break;
        case HandshakeProblemKind::pairingFailed: text = "wrong pairing code"; break;
        case HandshakeProblemKind::pairingUnavailable:
            text = "the host doesn't accept pairing right now (too many wrong codes)";
            break;
        case HandshakeProblemKind::peerIncompatible: text = "incompatible end-to-end protocol"; break;
        case HandshakeProblemKind::terminalUnavailable:
            text = "the host doesn't offer a remote terminal (unsupported or turned off)";
            break;
        case HandshakeProblemKind::applicationUnavailable: text = "the host doesn't support remote applications"; break;
    }
    // The version fields keep their default of 0 here, even for peerIncompatible; incompatible
    // fills them in.
    return {kind, Error{text}};
}

HandshakeProblem HandshakeProblem::incompatible(std::uint16_t peer, std::uint16_t ours) {
    // With peer 2 and ours 1 the text ends in "(host 2, this computer 1)".
    return {HandshakeProblemKind::peerIncompatible,
            Error{"incompatible end-to-end protocol (host " + std::to_string(peer) + ", this computer " +
                  std::to_string(ours) + ")"},
            peer, ours};
}

}  // namespace tovrick::link
