#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "link/quic/signal.hpp"

namespace tovrick::link::quic {

// One QUIC stream as the connection keeps it; both handles of the stream share it.
struct StreamState {
    StreamState(const boost::asio::any_io_executor& ex, std::int64_t stream_id)
        : id(stream_id), send_signal(ex), recv_signal(ex) {}

    std::int64_t id;
    std::int32_t priority = 0;

    // Send side. Chunks are owned here and referenced by ngtcp2 until acknowledged.
    std::deque<std::vector<std::uint8_t>> unsent;  // front() is handed out from unsent_off
    std::size_t unsent_off = 0;
    std::deque<std::vector<std::uint8_t>> unacked;  // fully handed, waiting for the ack
    std::uint64_t unacked_base = 0;                 // stream offset of unacked.front()
    std::uint64_t queued = 0;                       // bytes ever queued
    std::uint64_t handed = 0;                       // bytes ever handed to ngtcp2
    bool fin_queued = false;
    bool fin_handed = false;
    bool send_finished = false;  // finished, reset, or stopped: no more writes
    bool reset_sent = false;
    bool peer_stopping = false;  // the peer stopped it; its code comes with the close
    std::optional<std::uint64_t> stop_code;
    bool blocked = false;    // waiting for the peer's flow-control credit
    bool scheduled = false;  // in the connection's write schedule
    Signal send_signal;

    // Receive side. Credit goes back to the peer only as the application consumes.
    std::deque<std::vector<std::uint8_t>> received;
    std::size_t received_off = 0;
    std::size_t buffered = 0;
    bool fin_received = false;
    std::optional<std::uint64_t> reset_code;
    bool read_stopped = false;
    bool credit_returned = false;
    Signal recv_signal;

    bool has_send_work() const { return !send_finished && !peer_stopping && (!unsent.empty() || (fin_queued && !fin_handed)); }
    // Drops every chunk whose bytes the peer has acknowledged up to `acked_end`.
    void release_acked(std::uint64_t acked_end) {
        while (!unacked.empty() && unacked_base + unacked.front().size() <= acked_end) {
            unacked_base += unacked.front().size();
            unacked.pop_front();
        }
    }
};

}  // namespace tovrick::link::quic
