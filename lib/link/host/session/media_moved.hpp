#pragma once

#include <functional>
#include <memory>

#include "base/bounded_queue.hpp"

#include "link/host/session/controller_streams.hpp"

namespace tovrick::link {

// Media moved to another path: once the session driver installed the flow feedback,
// its windows restart (in full when the path changed); a changed path also asks every
// stream for a key frame, unless the command channel is gone or full.
void media_moved(ReceiveOutlets& outlets, const std::weak_ptr<SessionCommands>& commands, bool changed);

// The direct-path task's word to the session driver that video and audio lost the
// direct path.
struct DirectPathLost {
    bool operator==(const DirectPathLost&) const = default;
};
using DirectPathNotices = BoundedQueue<DirectPathLost>;
inline constexpr std::size_t kDirectNoticePlaces = 64;

// The direct-path task's `media_lost`: posts a notice and never waits for the driver,
// so a notice that finds the channel full is dropped.
std::function<void()> notify_direct_lost(std::shared_ptr<DirectPathNotices> notices);

}  // namespace tovrick::link
