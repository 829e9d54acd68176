#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tovrick::link::quic {

// The transport values of one side of a connection.
struct TransportConfig {
    std::chrono::milliseconds idle_timeout{30000};
    std::optional<std::chrono::milliseconds> keep_alive;  // none: no keep-alive
    std::uint64_t max_concurrent_bidi_streams = 100;     // the peer may open at once
    std::uint64_t max_concurrent_uni_streams = 100;
    std::uint64_t stream_receive_window = 1250000;
    std::uint64_t receive_window = 15000000;
    std::uint64_t max_datagram_frame_size = 65535;  // 0: datagrams disabled
    std::size_t datagram_send_buffer = 1048576;
    std::size_t datagram_receive_buffer = 1250000;
    std::chrono::milliseconds initial_rtt{333};
    std::size_t max_udp_payload = 1452;  // upper bound of path-MTU discovery
    bool path_mtu_discovery = true;

    // What an endpoint uses where a caller names nothing (ngtcp2 itself has no
    // transport defaults): 30 s idle time-out, no keep-alive.
    static TransportConfig defaults() { return {}; }
};

}  // namespace tovrick::link::quic
