#include "link/host/session/host_send.hpp"

namespace tovrick::link {
std::expected<void, EnqueueError> send_host_msg(const SessionQueueHandle& queue, const proto::HostMsg& message) {
    return enqueue_frame(queue, queued_frame_of(proto::encode_host_frame(message)));
}

Result<void> queue_host_msg(const SessionQueueHandle& queue, const proto::HostMsg& message) {
    if (auto queued = send_host_msg(queue, message); !queued) return std::unexpected(to_error(queued.error()));
    return {};
}

void send_terminal_failed(const SessionQueueHandle& queue, const proto::TermRequest& request) {
    const auto* open = std::get_if<proto::term_request::Open>(&request);
    const auto* input = std::get_if<proto::term_request::Input>(&request);
    if (!open && !input) return;
    proto::term_event::Failed failed{open ? open->id : input->id, proto::TermErrorValue::unavailable, std::nullopt};
    (void)send_host_msg(queue, proto::host_msg::Terminal{proto::TermEvent{std::move(failed)}});
}

}  // namespace tovrick::link
