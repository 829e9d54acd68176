#pragma once

// One session's view of the host's power requests: its share of the display request
// and, for a terminal session, its own request.

#include "host/power/display_request.hpp"
#include "host/power/terminal_awake.hpp"
#include "host/session/session_devices.hpp"

namespace tovrick::host {

class SessionPower final : public HostPower {
public:
    SessionPower(DisplayRequest& display, platform::PowerRequests& power, std::uint64_t session_id,
                 link::SessionQueueHandle queue, const HostOsInfo& os)
        : display_(display), power_(power), session_id_(session_id), queue_(std::move(queue)), os_(os) {}

    void keep_display_on() override { display_.keep_display_on(); }
    void release_display_request() override { display_.release_display_request(); }
    void wake_display() override { power_.wake_display(); }
    Result<void> terminal_keep_awake() override {
        return host::terminal_keep_awake(terminal_, power_, session_id_, queue_, os_);
    }

private:
    DisplayRequest& display_;
    platform::PowerRequests& power_;
    std::uint64_t session_id_;
    link::SessionQueueHandle queue_;
    const HostOsInfo& os_;
    TerminalAwake terminal_;
};

// The process-wide requests on the session's X display and the system's login manager.
platform::PowerRequests& system_power_requests();
DisplayRequest& display_request();

}  // namespace tovrick::host
