#include "host/session/state_notices.hpp"

#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host {
namespace {

// Equal states compare equal as messages: the number (carried as it came when unknown)
// and the detail byte for byte.
template <class Message>
Result<void> send_if_changed(StateNotices& notices, std::optional<Message>& last, const Message& next) {
    if (last == next) return {};
    if (auto queued = link::send_host_msg(notices.queue, next); !queued) return std::unexpected(link::to_error(queued.error()));
    last = next;
    return {};
}

}  // namespace

Result<void> send_mic_state(StateNotices& notices, const proto::host_msg::Mic& state) {
    return send_if_changed(notices, notices.mic, state);
}

Result<void> send_privacy_state(StateNotices& notices, const VirtualDisplays& displays) {
    const auto state = displays.privacy_state().get();
    if (!state) return {};
    return send_if_changed(notices, notices.privacy, *state);
}

Result<void> send_extension_state(StateNotices& notices, proto::ExtensionState state) {
    if (notices.view_only || notices.extension == state) return {};
    if (auto queued = link::send_host_msg(notices.queue, proto::host_msg::Extension{state}); !queued)
        return std::unexpected(link::to_error(queued.error()));
    notices.extension = state;
    return {};
}

Result<void> send_gamepad_state(StateNotices& notices, const proto::host_msg::Gamepad& state) {
    if (notices.gamepad == state) return {};
    trace::info(log_target, "gamepads",
                {{"session_id", notices.session_id},
                 {"state", state.state.wire()},
                 {"detail", state.detail.value_or("")}});
    return send_if_changed(notices, notices.gamepad, state);
}

std::vector<proto::InputEvent> drop_gamepad_events(std::vector<proto::InputEvent> batch) {
    std::erase_if(batch, [](const proto::InputEvent& event) {
        return std::holds_alternative<proto::input_event::Gamepad>(event) ||
               std::holds_alternative<proto::input_event::GamepadRemoved>(event);
    });
    return batch;
}

}  // namespace tovrick::host
