#include "host/session/host_session_driver.hpp"


#include <boost/asio/this_coro.hpp>

#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "host/session/link_loop_sources.hpp"
#include "host/session/terminal_session.hpp"
#include "link/host/session/flow_feedback_target.hpp"

namespace tovrick::host {
namespace {

// A desktop session's machinery, taken down by the session task in its fixed order.
class DesktopResources final : public ConsentResources {
public:
    DesktopResources(std::uint64_t id, link::SessionQueueHandle queue, bool view_only, DisplaySeams seams,
                     const StartServices& services)
        : session(id, std::move(queue), view_only, std::move(seams)), services_(services) {}

    void stop_input() override {
        if (session.input) session.input->stop();
        session.input.reset();
    }
    boost::asio::awaitable<void> stop_pipelines() override {
        for (auto& stream : session.streams) {
            if (stream) co_await session.seams.pipelines->stop(*stream);
            stream.reset();
        }
    }
    void unsubscribe_audio() override { session.audio.reset(); }
    void release_mic() override {
        if (session.mic_session) services_.mic->release_mic(session.session_id);
        session.mic_session.reset();
    }
    void drop_host_session() override {
        if (session.display_request) services_.power->release_display_request();
        session.display_request = false;
        VirtualDisplays& displays = *session.seams.virtual_displays;
        displays.set_privacy_mode(session.session_id, false);
        displays.set_extend_mode(session.session_id, false);
    }

    DesktopSession session;

private:
    const StartServices& services_;
};

class ApplicationResources final : public ConsentResources {
public:
    template <class... A>
    explicit ApplicationResources(A&&... args) : session(std::forward<A>(args)...) {}

    boost::asio::awaitable<void> stop_window_stream() override {
        co_await session.windows.stop_window_stream();
        if (session.display_request) session.seams.power->release_display_request();
        session.display_request = false;
    }

    ApplicationSession session;
};

// The process's own where the services leave them out.
ConsentServices with_defaults(ConsentServices services) {
    if (!services.status) services.status = std::make_shared<link::HostStatusWatch>(link::HostStatus{});
    if (!services.consents) services.consents = &pending_consents();
    if (!services.ending) services.ending = &ending_state();
    return services;
}

}  // namespace

HostSessionDriver::HostSessionDriver(DriverServices services)
    : services_(std::move(services)),
      commands_{services_.start.audio, services_.start.mic, services_.start.gamepads} {
    services_.consent = with_defaults(std::move(services_.consent));
}

SessionConsent& HostSessionDriver::keep_consent(ConsentResources& resources, const link::AdmittedSession& session,
                                                link::SessionState& state, link::EndingSlot& ending,
                                                const boost::asio::any_io_executor& executor) {
    const ConsentServices& c = services_.consent;
    return resources.consent.emplace(session_activation(session, state, ending),
                                     ActivationServices{c.status, c.consents, c.ending, executor}, state);
}

std::unique_ptr<link::TerminalAttachment> HostSessionDriver::attach_terminals(const link::AdmittedSession& session) {
    return services_.terminals ? services_.terminals(session) : nullptr;
}

boost::asio::awaitable<Result<void>> HostSessionDriver::drive_session(link::AdmittedSession& session,
                                                                      link::SessionState& state,
                                                                      link::EndingSlot& ending) {
    const LocalEndRequest local{session.local, session.local_seen};
    auto bye = send_early_bye(*session.link.queue, local);
    if (!bye) co_return std::unexpected(bye.error());
    if (*bye) co_return Result<void>{};

    link::ReceiveOutlets& outlets = *session.link.outlets;
    if (state.shape != link::SessionShape::terminal)
        (void)outlets.feedback.fill(std::make_shared<link::FlowFeedbackTarget>(state.flows));
    if (state.shape == link::SessionShape::desktop && !state.view_only && services_.mic_sink)
        (void)outlets.mic.fill(services_.mic_sink(session.session_id));

    switch (state.shape) {
        case link::SessionShape::desktop: co_return co_await drive_desktop(session, state, ending);
        case link::SessionShape::application: co_return co_await drive_application(session, state, ending);
        case link::SessionShape::terminal: break;
    }
    co_return co_await drive_terminal(session, state, ending);
}

boost::asio::awaitable<Result<void>> HostSessionDriver::drive_desktop(link::AdmittedSession& session,
                                                                      link::SessionState& state,
                                                                      link::EndingSlot& ending) {
    DisplaySeams seams{services_.pipelines, services_.captures, services_.displays, services_.virtual_displays,
                       services_.start.probes->get_executor(), services_.clock};
    auto owned = std::make_unique<DesktopResources>(session.session_id, *session.link.queue, state.view_only,
                                                    std::move(seams), services_.start);
    DesktopSession& desktop = owned->session;
    const auto executor = co_await boost::asio::this_coro::executor;
    SessionConsent& consent = keep_consent(*owned, session, state, ending, executor);
    state.resources = std::move(owned);
    desktop.flows = state.flows;
    desktop.frames = session.link.video_frames;
    if (auto started = co_await start_desktop(desktop, state, session.intro, services_.start); !started)
        co_return started;
    DesktopKind kind(desktop, commands_, services_.start, consent, *services_.clock, *services_.random);
    co_return co_await run_loop(session, kind);
}

boost::asio::awaitable<Result<void>> HostSessionDriver::drive_application(link::AdmittedSession& session,
                                                                          link::SessionState& state,
                                                                          link::EndingSlot& ending) {
    WindowSeams seams{services_.windows,     services_.window_input,        services_.pipelines,
                      services_.captures,    services_.start.hardware,      services_.start.power,
                      services_.start.probes->get_executor(), services_.clock};
    auto owned = std::make_unique<ApplicationResources>(session.session_id, *session.link.queue, std::move(seams),
                                                        state.flows[0], *session.link.video_frames[0]);
    ApplicationSession& application = owned->session;
    const auto executor = co_await boost::asio::this_coro::executor;
    SessionConsent& consent = keep_consent(*owned, session, state, ending, executor);
    state.resources = std::move(owned);
    application.settings = session.intro.settings;
    if (auto started = co_await start_application(application.send_queue, services_.start); !started)
        co_return started;
    if (!consent.settled())
        if (auto waiting = send_awaiting_approval(application.send_queue); !waiting) co_return waiting;
    ApplicationKind kind(application, consent);
    co_return co_await run_loop(session, kind);
}

boost::asio::awaitable<Result<void>> HostSessionDriver::drive_terminal(link::AdmittedSession& session,
                                                                       link::SessionState& state,
                                                                       link::EndingSlot& ending) {
    auto owned = std::make_unique<ConsentResources>();
    const auto executor = co_await boost::asio::this_coro::executor;
    SessionConsent& consent = keep_consent(*owned, session, state, ending, executor);
    state.resources = std::move(owned);
    if (auto started = start_terminal(session.session_id, state, *services_.start.power); !started) co_return started;
    std::function<bool()> allowed = services_.terminals_allowed;
    if (!allowed) allowed = [] { return false; };
    TerminalKind kind(*session.link.queue, state, consent, *services_.start.power, std::move(allowed),
                      *services_.clock);
    co_return co_await run_loop(session, kind);
}

boost::asio::awaitable<Result<void>> HostSessionDriver::run_loop(link::AdmittedSession& session, SessionKind& kind) {
    trace::info(log_target, "session started", {{"session_id", session.session_id}});
    if (session.link.direct_start) (void)session.link.direct_start->try_push(std::monostate{});
    const auto executor = co_await boost::asio::this_coro::executor;
    LinkLoopSources sources(session.link, LocalEndRequest{session.local, session.local_seen}, *services_.clock,
                            executor);
    co_return co_await run_main_loop(kind, session.session_id, *session.link.queue,
                                     LoopSeams{&sources, services_.clock, services_.random.get()});
}

}  // namespace tovrick::host
