#include "link/queue/command_queue.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/trace.hpp"
#include "link/queue/session_queue.hpp"

namespace tovrick::link {

namespace {

constexpr std::string_view kTarget = "tovrick_link::queue";

bool over_bounds(const FrameQueueState<CommandEntry>& s, std::size_t n) {
    return s.ordered.size() > kMaxQueuedCommands || s.queued_bytes + n > kCommandByteBudget;
}

}  // namespace

Result<SharedFrame> check_lane_budget(LaneCommand command) {
    if (command.bulk_class || command.frame.size() > kLaneCommandLimit) {
        return fail("controller message exceeds its lane budget");
    }
    return std::make_shared<const proto::Bytes>(std::move(command.frame));
}

Result<void> push_command(FrameQueueState<CommandEntry>& s, SharedFrame frame, bool input) {
    if (s.closed) return std::unexpected(to_error(EnqueueError::Closed));
    const std::size_t n = frame->size();
    if (over_bounds(s, n)) {
        const std::size_t before = s.ordered.size();
        std::erase_if(s.ordered, [](const CommandEntry& e) { return e.input; });
        s.queued_bytes = 0;
        for (const auto& e : s.ordered) s.queued_bytes += e.bytes->size();
        trace::warn(kTarget, "controller command queue full, dropped the queued input",
                    {{"dropped", before - s.ordered.size()}});
        if (over_bounds(s, n)) {
            s.closed = true;
            s.ordered.clear();
            s.queued_bytes = 0;
            return fail("controller command queue overflow");
        }
    }
    s.append(CommandEntry{proto::SendClass::Ordered, 0, std::move(frame), input});
    return {};
}

Result<void> push_framed_command(CommandQueue& queue, LaneCommand command) {
    const bool input = command.input;
    auto frame = check_lane_budget(std::move(command));
    if (!frame) return std::unexpected(frame.error());
    auto pushed = queue.core().with_lock(
        [&](FrameQueueState<CommandEntry>& s) { return push_command(s, std::move(*frame), input); });
    queue.core().wake();
    return pushed;
}

void close_session_queue(CommandQueue& queue) { queue.core().close_and_discard(); }

}  // namespace tovrick::link
