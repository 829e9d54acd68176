#pragma once

// The receive side of one lane stream as the merge reads it, whatever the transport.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"
#include "base/unbounded_queue.hpp"

namespace tovrick::link {

class PathStream {
public:
    virtual ~PathStream() = default;
    // Reads what is there into `into`; 0 bytes means the stream ended cleanly.
    virtual boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) = 0;
    // Stops reading (the merge was dropped): a read waiting now or later ends.
    virtual void stop() = 0;
};

// A stream that arrived for a lane and whether it came over the direct path.
struct PathArrival {
    std::unique_ptr<PathStream> stream;
    bool direct = false;
};

// The lane's channel of further incoming streams; closed when the lane is.
using PathArrivals = UnboundedQueue<PathArrival>;

}  // namespace tovrick::link
