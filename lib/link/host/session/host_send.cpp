#include "link/host/session/host_send.hpp"

namespace tovrick::link {
namespace {

FrameKind frame_kind(proto::SendClass send_class) {
    switch (send_class) {
        case proto::SendClass::Ordered: return FrameKind::Ordered;
        case proto::SendClass::OrderedClearSlot: return FrameKind::Supersede;
        case proto::SendClass::Slot: return FrameKind::Latest;
    }
    return FrameKind::Ordered;
}

}  // namespace

std::expected<void, EnqueueError> send_host_msg(const SessionQueueHandle& queue, const proto::HostMsg& message) {
    proto::HostFrame frame = proto::encode_host_frame(message);
    return enqueue_frame(queue, QueuedFrame{frame_kind(frame.send_class), frame.key,
                                            frame.bulk ? FrameClass::Bulk : FrameClass::Control, std::move(frame.frame)});
}

void send_terminal_failed(const SessionQueueHandle& queue, const proto::TermRequest& request) {
    const auto* open = std::get_if<proto::term_request::Open>(&request);
    const auto* input = std::get_if<proto::term_request::Input>(&request);
    if (!open && !input) return;
    proto::term_event::Failed failed{open ? open->id : input->id, proto::TermErrorValue::unavailable, std::nullopt};
    (void)send_host_msg(queue, proto::host_msg::Terminal{proto::TermEvent{std::move(failed)}});
}

}  // namespace tovrick::link
