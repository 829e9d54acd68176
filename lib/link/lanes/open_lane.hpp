#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "link/lanes/lane_kind.hpp"
#include "link/lanes/lane_transport.hpp"

namespace tovrick::link {

inline constexpr std::chrono::seconds kLaneOpenDeadline{5};
inline constexpr std::chrono::seconds kLaneHeaderDeadline{5};

// Opens a lane of session `id` towards the peer: a one-way stream with the lane's
// priority, headed by its 9 bytes. Each of the open and the header write has 5 s.
boost::asio::awaitable<Result<LaneSendPtr>> open_lane(LaneConnection& connection, Clock& clock,
                                                      std::uint64_t id, LaneKind kind);

struct LaneArrival {
    std::uint64_t id = 0;
    LaneKind kind;
    LaneRecvPtr stream;  // just past its header
};

// Reads the header of an incoming lane within 5 s. A stream that is late, fails or names
// no lane is stopped with code 0 and released. Logs nothing.
boost::asio::awaitable<std::optional<LaneArrival>> read_lane_header(LaneRecvPtr stream, Clock& clock);

}  // namespace tovrick::link
