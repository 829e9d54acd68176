#pragma once

// What the paths of a session need of the transports.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "link/lanes/lane_transport.hpp"

namespace tovrick::link {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// A connection that carries session datagrams: the server connection (QUIC or relay)
// or a direct QUIC connection. A shared handle keeps the connection open while held.
class PathConnection {
public:
    virtual ~PathConnection() = default;
    // Never waits; fails with the transport's datagram error ("connection closed",
    // "datagram too large", "datagrams disabled").
    virtual Result<void> send_datagram(SharedBytes datagram) = 0;
    // Whether the datagram send buffer takes `len` more bytes now without dropping
    // datagrams queued before.
    virtual bool datagram_room(std::size_t len) const {
        (void)len;
        return true;
    }
    // The same connection's lanes, for streams of their own; none where it has none.
    virtual std::shared_ptr<LaneConnection> lanes() { return nullptr; }
};

// The send half of the control lane opened on a direct connection.
class PathSendStream {
public:
    virtual ~PathSendStream() = default;
    virtual boost::asio::awaitable<Result<void>> write_chunks(std::span<const std::uint8_t> bytes) = 0;
    // Ends the stream cleanly once everything written has gone.
    virtual boost::asio::awaitable<void> finish() = 0;
};

}  // namespace tovrick::link
