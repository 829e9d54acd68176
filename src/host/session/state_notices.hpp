#pragma once

// The host states mirrored to the controller (microphone, privacy mode, extended
// display, gamepads): each is sent only when it differs from the last one this session
// sent, and counts as sent only once the send queue took it, so a refused state goes
// out again on the next call.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "host/session/virtual_displays.hpp"
#include "link/queue/session_queue.hpp"
#include "proto/host_msg.hpp"
#include "proto/input.hpp"

namespace tovrick::host {

struct StateNotices {
    StateNotices(std::uint64_t id, link::SessionQueueHandle q, bool only_view)
        : session_id(id), queue(std::move(q)), view_only(only_view) {}

    std::uint64_t session_id;
    link::SessionQueueHandle queue;
    bool view_only;
    // The last state the queue accepted; none before the first.
    std::optional<proto::host_msg::Mic> mic;
    std::optional<proto::host_msg::Privacy> privacy;
    std::optional<proto::host_msg::Gamepad> gamepad;
    std::optional<proto::ExtensionState> extension;
};

Result<void> send_mic_state(StateNotices& notices, const proto::host_msg::Mic& state);
// Sends the manager's published state; nothing while it has published none.
Result<void> send_privacy_state(StateNotices& notices, const VirtualDisplays& displays);
// Never sends in a view-only session.
Result<void> send_extension_state(StateNotices& notices, proto::ExtensionState state);
Result<void> send_gamepad_state(StateNotices& notices, const proto::host_msg::Gamepad& state);

// The batch without its `Gamepad` and `GamepadRemoved` events, the rest in order.
std::vector<proto::InputEvent> drop_gamepad_events(std::vector<proto::InputEvent> batch);

}  // namespace tovrick::host
