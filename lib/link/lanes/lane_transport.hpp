#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "link/clock/clock.hpp"

namespace tovrick::link {

// What the lanes need of a connection (the relay connection, a QUIC server connection
// or a direct QUIC connection) and of its one-way streams. Every awaitable operation
// must end promptly, with any result, when its coroutine is cancelled (Asio terminal
// cancellation): deadlines race them and finished routers cancel them.

// The send half of a one-way stream this side opened. Releasing an unfinished stream
// finishes it.
class LaneSendStream {
public:
    virtual ~LaneSendStream() = default;
    // Fails (with the transport's "closed stream" error) when the stream has closed.
    virtual Result<void> set_priority(std::int32_t priority) = 0;
    virtual boost::asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) = 0;
    // The bytes the transport frames data with, in front of it.
    virtual std::size_t head_room() const { return 0; }
    // Writes `buffer` from `skip` on and takes it. With at least `head_room()` bytes
    // skipped the transport frames the buffer in place instead of copying it.
    virtual boost::asio::awaitable<Result<void>> write_buffer(std::vector<std::uint8_t> buffer, std::size_t skip);
    // Half-close; never waits.
    virtual void finish() = 0;
    // Abandons the stream; the peer's reads fail with `code`. Never waits.
    virtual void reset(std::uint32_t code) = 0;
};

// The receive half of a one-way stream the peer opened. Releasing it before its end
// stops it with code 0.
class LaneRecvStream {
public:
    virtual ~LaneRecvStream() = default;
    // Fills `out` exactly; an end of the stream before that is an error.
    virtual boost::asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> out) = 0;
    // The next bytes, at most out.size(); 0 at the end of the stream.
    virtual boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> out) = 0;
    // Tells the peer to stop sending; never waits, a no-op once stopped or ended.
    virtual void stop(std::uint32_t code) = 0;
};

using LaneSendPtr = std::unique_ptr<LaneSendStream>;
using LaneRecvPtr = std::unique_ptr<LaneRecvStream>;

class LaneConnection {
public:
    virtual ~LaneConnection() = default;
    // A new one-way stream towards the peer; waits while the peer's limit on open
    // streams is reached. Fails with the connection's error once it is gone (on the
    // relay: the recorded close).
    virtual boost::asio::awaitable<Result<LaneSendPtr>> open_uni() = 0;
    // The next one-way stream the peer opened; fails once the connection can deliver
    // no more.
    virtual boost::asio::awaitable<Result<LaneRecvPtr>> accept_uni() = 0;
    // The next datagram as it arrived; fails once the connection can deliver no more.
    virtual boost::asio::awaitable<Result<std::vector<std::uint8_t>>> recv_datagram() = 0;
    // Whether the connection has closed (its close is recorded); a writer tells a lost
    // stream from a lost connection by it.
    virtual bool closed() const { return false; }
};


}  // namespace tovrick::link
