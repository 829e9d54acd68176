#pragma once

// How the benchmarks read a relayed lane stream the way a controller takes it.

#include <stdexcept>
#include <vector>

#include "relay_session_rig.hpp"

namespace tovrick::link::e2e {

// Reads one lane stream to its end; the bytes it carried.
inline awaitable<std::size_t> read_lane_to_end(LaneRecvPtr stream) {
    std::vector<std::uint8_t> buf(65536);
    std::size_t bytes = 0;
    for (;;) {
        auto n = co_await stream->read_some(buf);
        if (!n) throw std::runtime_error(n.error().text());
        if (*n == 0) co_return bytes;
        bytes += *n;
    }
}

}  // namespace tovrick::link::e2e
