#pragma once

// An application session: the controller picks one window from the host's list and sees
// and drives only that window. Commands by the application table, the window selection,
// and the 300 ms window-list check.

#include <memory>

#include "host/application/application_windows.hpp"
#include "host/session/main_loop.hpp"
#include "host/session/session_devices.hpp"
#include "host/session/stream_pipelines.hpp"

namespace tovrick::host {

inline constexpr auto kWindowListPeriod = std::chrono::milliseconds(300);

// What a shared window is shown and driven with; everything outlives the session.
struct WindowSeams {
    platform::WindowSystem* windows = nullptr;
    WindowInputService* input = nullptr;
    StreamPipelines* pipelines = nullptr;
    CaptureRegistry* captures = nullptr;
    std::shared_ptr<HardwareEncoders> hardware = system_hardware_encoders();
    HostPower* power = nullptr;
    boost::asio::any_io_executor blocking;  // where the window list is built
    link::Clock* clock = nullptr;
};

struct ApplicationSession {
    ApplicationSession(std::uint64_t id, link::SessionQueueHandle queue, WindowSeams s, std::shared_ptr<link::FlowState> flow,
                       link::FrameSender frames);

    std::uint64_t session_id;
    link::SessionQueueHandle send_queue;
    WindowSeams seams;
    std::shared_ptr<link::FlowState> flow;  // stream 0's
    link::FrameSender frames;
    proto::QualitySettings settings;
    std::uint16_t view_limit = 0;  // the window view's short-side limit
    std::shared_ptr<CursorState> cursor = std::make_shared<CursorState>();
    std::uint32_t epochs = 0;  // one per window shared
    std::shared_ptr<PipelineControl> window_control;  // of the window shared last
    bool display_request = false;  // holds a keep-display-on count once active
    ApplicationWindows windows;
};

// The settings the window stream encodes with: the view's limit folded in, no cursor
// drawn (the controller draws the window's own).
proto::QualitySettings window_settings(const ApplicationSession& session);

// Applies one `Application` command: back to the list, focus, or a new window shared.
boost::asio::awaitable<Result<void>> select_window(ApplicationSession& session, std::optional<std::uint32_t> window);

class ApplicationKind final : public SessionKind {
public:
    ApplicationKind(ApplicationSession& session, SessionConsent& consent)
        : session_(session), consent_(consent), next_list_(session.seams.clock->now() + kWindowListPeriod) {}

    // The session becomes active, and the display is kept on for it, once the local user
    // approved; until then nothing is listed, shared or driven.
    boost::asio::awaitable<Result<void>> confirmed() override;
    boost::asio::awaitable<Result<void>> apply(link::SessionCommand command) override;
    link::Clock::time_point next_event() const override;
    bool event_due(link::Clock::time_point now) override;
    boost::asio::awaitable<Result<EventOutcome>> handle_event() override;
    std::vector<std::shared_ptr<link::FlowState>> running_flows() const override;
    void watch(const DoorbellPtr& bell) override { consent_.watch(bell); }

private:
    void activate();
    Result<EventOutcome> answered(ConsentEvent event);

    ApplicationSession& session_;
    SessionConsent& consent_;
    link::Clock::time_point next_list_;
};

}  // namespace tovrick::host
