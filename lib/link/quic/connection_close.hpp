#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovrick::link::quic {

// Why a connection ended; recorded once and handed to every waiter.
struct ConnectionClose {
    enum class Kind : std::uint8_t {
        application,  // the peer closed it with an application code and reason
        transport,    // the peer closed it with a transport error code
        local,        // this side closed it (the code and reason it sent)
        timed_out,    // idle time-out
        handshake,    // the TLS handshake failed (reason holds why)
        endpoint,     // the endpoint was closed under it
    };
    Kind kind;
    std::optional<std::uint64_t> code;
    std::string reason;

    // "application closed (7): bye", "timed out", "connection refused", ...
    std::string text() const;
};

// What the connection is doing.
enum class ConnectionPhase : std::uint8_t {
    handshaking,
    established,
    closing,   // we sent CONNECTION_CLOSE and answer the peer's retransmits with it
    draining,  // the peer closed; we stay silent until the drain period ends
    closed,
};

}  // namespace tovrick::link::quic
