#pragma once

// The host's session driver: for each admitted controller it fills the receive loop's
// outlets, runs the start of the session's kind, then the main loop until the session
// ends. What it builds up stays in the session state for the session task to take down.

#include <functional>
#include <memory>

#include "host/session/application_session.hpp"
#include "host/session/desktop_commands.hpp"
#include "host/session/session_consent.hpp"
#include "host/session/session_start.hpp"
#include "link/host/session/host_session.hpp"
#include "link/random/random.hpp"

namespace tovrick::host {

// The session's consent request lives as long as what the session built up; the
// teardown withdraws it first.
class ConsentResources : public link::SessionResources {
public:
    void drop_pending_consent() override {
        if (consent) consent->activation().consent.release();
    }
    std::optional<SessionConsent> consent;
};

// Everything outlives the driver.
struct DriverServices {
    StartServices start;  // probes is also where displays are enumerated and pipelines joined
    StreamPipelines* pipelines = nullptr;
    CaptureRegistry* captures = nullptr;
    std::shared_ptr<DisplayBackend> displays;
    VirtualDisplays* virtual_displays = nullptr;
    platform::WindowSystem* windows = nullptr;
    WindowInputService* window_input = nullptr;
    link::Clock* clock = nullptr;
    ConsentServices consent;
    std::function<bool()> terminals_allowed;
    // A terminal session's hold on the terminal registry.
    std::function<std::unique_ptr<link::TerminalAttachment>(const link::AdmittedSession&)> terminals;
    // Where the session's microphone packets go; none: they are dropped.
    std::function<std::shared_ptr<link::MicSink>(std::uint64_t session_id)> mic_sink;
    // Where each wait of the main loop starts.
    std::shared_ptr<link::Random> random = link::system_random();
};

class HostSessionDriver final : public link::SessionDriver {
public:
    explicit HostSessionDriver(DriverServices services);

    boost::asio::awaitable<Result<void>> drive_session(link::AdmittedSession& session, link::SessionState& state,
                                                       link::EndingSlot& ending) override;
    std::unique_ptr<link::TerminalAttachment> attach_terminals(const link::AdmittedSession& session) override;

private:
    boost::asio::awaitable<Result<void>> drive_desktop(link::AdmittedSession& session, link::SessionState& state,
                                                       link::EndingSlot& ending);
    boost::asio::awaitable<Result<void>> drive_application(link::AdmittedSession& session, link::SessionState& state,
                                                           link::EndingSlot& ending);
    boost::asio::awaitable<Result<void>> drive_terminal(link::AdmittedSession& session, link::SessionState& state,
                                                        link::EndingSlot& ending);
    // Activation and consent for the session, woken on `executor`, kept with the resources.
    SessionConsent& keep_consent(ConsentResources& resources, const link::AdmittedSession& session,
                                 link::SessionState& state, link::EndingSlot& ending,
                                 const boost::asio::any_io_executor& executor);
    // "session started", the direct path let go, then the loop until the session ends.
    boost::asio::awaitable<Result<void>> run_loop(link::AdmittedSession& session, SessionKind& kind);

    DriverServices services_;
    CommandServices commands_;
};

}  // namespace tovrick::host
