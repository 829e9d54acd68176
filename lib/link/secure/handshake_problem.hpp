#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace tovrick::link {

// How the controller's end of the handshake failed, in the controller's error kinds.
enum class HandshakeProblemKind : std::uint8_t {
    failed,  // any other failure; the error carries its text
    hostKeyChanged,
    pairingRequired,
    pairingFailed,
    pairingUnavailable,
    peerIncompatible,
    terminalUnavailable,
    applicationUnavailable,
};

struct HandshakeProblem {
    HandshakeProblemKind kind;
    Error error;
    std::uint16_t peer = 0;  // peerIncompatible: the host's version and ours
    std::uint16_t ours = 0;

    static HandshakeProblem of(HandshakeProblemKind kind);
    static HandshakeProblem failure(Error error) { return {HandshakeProblemKind::failed, std::move(error)}; }
    static HandshakeProblem incompatible(std::uint16_t peer, std::uint16_t ours);
};

}  // namespace tovrick::link
