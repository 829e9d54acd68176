#pragma once

#include <chrono>
#include <cstddef>

namespace tovrick::link::quic {

// Handshakes anyone can start without proving anything: few at once, each brief.
struct HandshakeLimits {
    // Beyond this many half-open handshakes a new client first proves its address
    // (a Retry round trip); clients that have are admitted up to `max_half_open`.
    std::size_t retry_above = 64;
    std::size_t max_half_open = 256;
    std::chrono::milliseconds deadline{10'000};
};

}  // namespace tovrick::link::quic
