#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "link/lanes/lane_table.hpp"
#include "link/lanes/lane_transport.hpp"
#include "link/lanes/task_set.hpp"

namespace tovrick::link {

// A new empty table for a server connection and its `accept_lanes` task, started on
// `executor` (a strand, or a single-threaded context). Once per server connection.
std::pair<std::shared_ptr<LaneTable>, TaskHandle> spawn_lane_router(const boost::asio::any_io_executor& executor,
                                                                    std::shared_ptr<LaneConnection> connection,
                                                                    std::shared_ptr<Clock> clock);

// Routes every incoming stream and datagram of a server connection by its session id,
// until the connection can deliver no more. Registrations are left as they are.
boost::asio::awaitable<void> accept_lanes(std::shared_ptr<LaneConnection> connection,
                                          std::shared_ptr<LaneTable> table, std::shared_ptr<Clock> clock);

// The lane task of one session's direct connection: feeds `senders` with the streams and
// datagrams of session `id` only, until the connection fails. `first` is a stream the
// caller accepted already, its header not yet read.
boost::asio::awaitable<void> run_lanes(std::shared_ptr<LaneConnection> connection, std::shared_ptr<Clock> clock,
                                       std::uint64_t id, LaneSenders senders, std::optional<LaneRecvPtr> first);

}  // namespace tovrick::link
