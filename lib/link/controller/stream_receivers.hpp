#pragma once

// The video lanes of a controller session: one receiver task per lane pulls the lane's
// merge and hands what it yields to the session reader through one bounded channel, so
// a slow reader slows the lanes instead of growing memory.

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/bounded_queue.hpp"
#include "base/error.hpp"
#include "link/controller/session_stats.hpp"
#include "link/lanes/task_set.hpp"
#include "link/merge/path_merge.hpp"

namespace tovrick::link {

namespace from_host {
struct Video {
    Bytes packet;
    std::uint8_t stream = 0;
    bool direct = false;
    std::uint64_t stamp = 0;
};
// A frame the merge dropped as undecodable: acknowledged so that the host's flow goes on.
struct FrameDone {
    std::uint8_t stream = 0;
    std::uint32_t seq = 0;
    std::uint64_t stamp = 0;
};
// The awaited frame isn't coming; `decoded` is the last one delivered.
struct FrameLost {
    std::uint8_t stream = 0;
    std::uint32_t decoded = 0;
};
// The stream has waited a second: a key frame after `after` is needed.
struct NeedKeyframe {
    std::uint8_t stream = 0;
    std::uint32_t after = 0;
};
struct ReceiverDone {};
struct Failed {
    Error error;
};
}  // namespace from_host

using FromHost = std::variant<from_host::Video, from_host::FrameDone, from_host::FrameLost, from_host::NeedKeyframe,
                              from_host::ReceiverDone, from_host::Failed>;
using FromHostChannel = BoundedQueue<FromHost>;

// The merge's item as the reader takes it.
FromHost from_merged_item(std::uint8_t stream, MergedItem item);

// One receiver per merge, in lane order, started in `tasks`; each keeps its merge's
// round-trip estimate at the session's smoothed one.
std::shared_ptr<FromHostChannel> spawn_receivers(const boost::asio::any_io_executor& executor,
                                                 std::vector<std::shared_ptr<PathMerge>> merges,
                                                 std::shared_ptr<SharedStats> stats, TaskSet& tasks);

}  // namespace tovrick::link
