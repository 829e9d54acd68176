#include "link/queue/session_queue.hpp"

#include <utility>

namespace tovrick::link {

std::string_view enqueue_error_text(EnqueueError error) noexcept {
    switch (error) {
        case EnqueueError::Full: return "the session's send queue is full";
        case EnqueueError::Closed: return "the session's send queue is closed";
        case EnqueueError::OverBudget: return "message exceeds its lane's frame budget";
    }
    return "the session's send queue refused the message";
}

SessionQueue::SessionQueue(boost::asio::any_io_executor executor)
    : control_(executor, kControlSlots), bulk_(executor, 0) {}

SessionQueueHandle::SessionQueueHandle(std::shared_ptr<SessionQueue> queue)
    : producers_(std::make_shared<Producers>(std::move(queue))) {}

SessionQueueHandle::Producers::~Producers() { release_session_queue(*queue); }

std::expected<void, EnqueueError> enqueue_frame(const SessionQueueHandle& handle, QueuedFrame frame) {
    const std::size_t n = frame.bytes ? frame.bytes->size() : 0;
    const bool control_limit = frame.kind == proto::SendClass::Slot || frame.frame_class == FrameClass::Control;
    if (!frame.bytes || n + kSealedBodyGrowth > (control_limit ? kControlFrameLimit : kBulkFrameLimit)) {
        return std::unexpected(EnqueueError::OverBudget);
    }
    const FrameClass target = frame.kind == proto::SendClass::Slot ? FrameClass::Control : frame.frame_class;
    const std::size_t byte_budget = target == FrameClass::Bulk ? kBulkByteBudget : SIZE_MAX;
    auto& queue = handle.queue()->of(target);

    SharedFrame released;  // a refused or replaced frame goes only after the lock
    const auto outcome = queue.with_lock([&](FrameQueueState<SessionEntry>& s) -> std::expected<void, EnqueueError> {
        if (s.closed) return std::unexpected(EnqueueError::Closed);
        // A key without a slot (never made by the framer) keeps the frame in order
        // rather than losing it.
        const bool has_slot = frame.key < s.slots.size();
        if (frame.kind == proto::SendClass::Slot && has_slot) {
            released = std::exchange(s.slots[frame.key], std::move(frame.bytes));
            return {};
        }
        if (s.ordered.size() >= kMaxOrderedFrames || (!s.ordered.empty() && s.queued_bytes + n > byte_budget)) {
            return std::unexpected(EnqueueError::Full);
        }
        if (frame.kind == proto::SendClass::OrderedClearSlot && has_slot) released = std::move(s.slots[frame.key]);
        const proto::SendClass kind = has_slot ? frame.kind : proto::SendClass::Ordered;
        s.append(SessionEntry{kind, frame.key, std::move(frame.bytes)});
        return {};
    });
    if (outcome) queue.wake();
    return outcome;
}

boost::asio::awaitable<std::optional<SharedFrame>> take_session_frame(SessionQueue& queue, FrameClass frame_class) {
    return queue.of(frame_class).take();
}

void release_session_queue(SessionQueue& queue) {
    queue.of(FrameClass::Control).mark_producers_gone();
    queue.of(FrameClass::Bulk).mark_producers_gone();
}

void drain_session_queue(SessionQueue& queue, FrameClass frame_class) { queue.of(frame_class).close_and_discard(); }

}  // namespace tovrick::link
