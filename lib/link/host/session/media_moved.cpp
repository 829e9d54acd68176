#include "link/host/session/media_moved.hpp"

namespace tovrick::link {

void media_moved(ReceiveOutlets& outlets, const std::weak_ptr<SessionCommands>& commands, bool changed) {
    if (const auto feedback = outlets.feedback.get()) feedback->reset_flow_windows(changed);
    if (!changed) return;
    const auto channel = commands.lock();
    if (!channel) return;
    SessionCommand keyframe{session_command::Keyframe{std::nullopt, 0}};
    (void)channel->try_push(keyframe);
}

std::function<void()> notify_direct_lost(std::shared_ptr<DirectPathNotices> notices) {
    return [notices = std::move(notices)] {
        DirectPathLost lost;
        (void)notices->try_push(lost);
    };
}

}  // namespace tovrick::link
