#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>

#include "link/lanes/lane_table.hpp"
#include "link/lanes/task_set.hpp"
#include "link/merge/path_merge.hpp"

namespace tovrick::link {

// The receiving state of one lane of the session on every path it arrives on: its merge,
// fed every stream the lane's channel delivers (by a task of `feeds`). A stream already
// in hand (the controller's control lane after the handshake) gets its reader at once.
// The merge waits and stamps arrivals on `clock`.
Result<std::shared_ptr<PathMerge>> new_path_state(const boost::asio::any_io_executor& executor,
                                                  std::shared_ptr<Clock> clock, MergeLane lane,
                                                  std::unique_ptr<LaneOpener> opener,
                                                  ChannelReceiver<LaneStream> incoming,
                                                  std::optional<LaneStream> first, TaskSet& feeds);

}  // namespace tovrick::link
