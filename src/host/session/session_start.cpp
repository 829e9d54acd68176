#include "host/session/session_start.hpp"

#include "base/run_blocking.hpp"
#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "host/pipeline/pipeline_probes.hpp"
#include "host/session/display_views.hpp"
#include "link/host/session/controller_filter.hpp"
#include "link/host/session/host_send.hpp"
#include "shell/program_version.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
namespace hm = proto::host_msg;

constexpr auto kVirtualDisplayWait = 15s;

proto::HostHello greeting(const HostOsInfo& os, std::vector<proto::Codec> codecs, std::uint8_t max_streams) {
    proto::HostHello hello;
    hello.hostname = os.computer_name;
    hello.os = os.os_description;
    hello.version = std::string(shell::kProgramVersion);
    hello.codecs = std::move(codecs);
    hello.max_streams = max_streams;
    return hello;
}

std::string describe_views(const std::vector<proto::StreamView>& views) {
    std::string text;
    for (const auto& v : views) text += (text.empty() ? "" : ",") + std::to_string(v.display);
    return "[" + text + "]";
}

// One keep-display-on count per session.
void hold_display_on(DesktopSession& session, HostPower& power) {
    power.keep_display_on();
    if (session.display_request) power.release_display_request();
    session.display_request = true;
    if (!session.privacy_at_start) power.wake_display();
}

boost::asio::awaitable<DisplayEnumeration> enumerate(DesktopSession& session, StartServices& services) {
    // Named copies: g++ 12 mis-destroys a temporary passed by value into a coroutine in a co_await.
    std::shared_ptr<DisplayBackend> backend = session.seams.backend;
    std::shared_ptr<HardwareEncoders> hardware = services.hardware;
    auto listed = co_await enumerate_displays_task(*services.probes, std::move(backend), std::move(hardware));
    if (listed) co_return std::move(*listed);
    co_return DisplayEnumeration{};
}

// Replaces an older input thread; arms the clipboard watch at the clipboard's current
// change so that what was copied before the session stays on the host.
void install_input_thread(DesktopSession& session, const link::SessionState& state, StartServices& services,
                          std::unique_ptr<InputThread> thread) {
    if (session.input) session.input->stop();
    session.input = std::move(thread);
    if (state.permissions.clipboard && !session.clipboard && services.clipboard) session.clipboard = services.clipboard();
}

// The state notices of a settled session that may drive the host.
boost::asio::awaitable<Result<void>> send_first_states(DesktopSession& session, StartServices& services) {
    const hm::Mic mic = co_await services.mic->watch_mic_owner(session.session_id);
    if (auto sent = send_mic_state(session.notices, mic); !sent) co_return sent;
    if (auto sent = send_privacy_state(session.notices, *session.seams.virtual_displays); !sent) co_return sent;
    const auto extension = session.seams.virtual_displays->wait_for_independent_display(false);
    if (auto sent = send_extension_state(session.notices, extension); !sent) co_return sent;
    const hm::Gamepad pads = co_await refreshed_gamepad_status(*services.gamepads, *services.probes);
    co_return send_gamepad_state(session.notices, pads);
}

boost::asio::awaitable<Result<void>> start_settled(DesktopSession& session, const link::SessionState& state,
                                                   const proto::ControllerIntro& intro, StartServices& services,
                                                   const DisplayEnumeration& listed, std::vector<proto::StreamView> views) {
    if (!session.view_only)
        install_input_thread(session, state, services, services.input->start_inject_thread(session.session_id));
    if (session.displays.empty())
        if (auto sent = link::queue_host_msg(session.send_queue, hm::Notice{proto::notice::NoDisplays{}}); !sent)
            co_return sent;
    if (listed.notice)
        if (auto sent = link::queue_host_msg(session.send_queue, hm::Notice{listed.notice}); !sent) co_return sent;
    session.settings = intro.settings;
    if (auto shown = co_await show_displays(session, std::move(views)); !shown) co_return std::unexpected(shown.error());
    if (intro.audio) {
        auto subscribed = services.audio->subscribe_audio(session.session_id);
        if (!subscribed) co_return std::unexpected(subscribed.error());
        session.audio = std::move(*subscribed);
    }
    if (session.view_only) co_return Result<void>{};
    co_return co_await send_first_states(session, services);
}

}  // namespace

boost::asio::awaitable<hm::Gamepad> refreshed_gamepad_status(Gamepads& gamepads, boost::asio::thread_pool& probes) {
    auto refresh = [pads = &gamepads] { return pads->refresh_gamepad_status(); };
    try {
        const boost::asio::any_io_executor pool = probes.get_executor();
        co_return co_await run_blocking(pool, std::move(refresh));
    } catch (const std::exception&) {
        co_return gamepads.gamepad_status().get();
    }
}

boost::asio::awaitable<Result<void>> start_approved_desktop(DesktopSession& session, const link::SessionState& state,
                                                            StartServices& services) {
    const link::SessionPermissions& may = state.permissions;
    PendingViews wished = session.pending.value_or(PendingViews{});
    session.pending.reset();
    if (!session.view_only && may.input) {
        install_input_thread(session, state, services, services.input->start_inject_thread(session.session_id));
        if (session.input) session.input->send(window_input::Activate{});
        services.gamepads->keep_gamepads_on_return(session.session_id);
    }
    if (!session.view_only && may.clipboard && !session.clipboard && services.clipboard)
        session.clipboard = services.clipboard();
    if (session.displays.empty()) {
        DisplayEnumeration listed = co_await enumerate(session, services);
        session.displays = std::move(listed.displays);
        if (session.displays.empty())
            if (auto sent = link::queue_host_msg(session.send_queue, hm::Notice{proto::notice::NoDisplays{}}); !sent)
                co_return sent;
    }
    if (!(may.privacy && session.privacy_at_start)) services.power->wake_display();
    auto views = link::sanitize_views(wished.views, session.displays.size());
    if (auto shown = co_await show_displays(session, std::move(views)); !shown) co_return std::unexpected(shown.error());
    if (wished.audio && may.audio) {
        auto subscribed = services.audio->subscribe_audio(session.session_id);
        if (!subscribed) co_return std::unexpected(subscribed.error());
        session.audio = std::move(*subscribed);
    }
    if (session.view_only) co_return Result<void>{};
    if (may.input) {
        const hm::Mic mic = co_await services.mic->watch_mic_owner(session.session_id);
        if (auto sent = send_mic_state(session.notices, mic); !sent) co_return sent;
        const hm::Gamepad pads = co_await refreshed_gamepad_status(*services.gamepads, *services.probes);
        if (auto sent = send_gamepad_state(session.notices, pads); !sent) co_return sent;
    }
    VirtualDisplays& displays = *session.seams.virtual_displays;
    if (may.privacy) {
        if (auto sent = send_privacy_state(session.notices, displays); !sent) co_return sent;
        if (session.privacy_at_start) displays.set_privacy_mode(session.session_id, true);
    }
    co_return send_extension_state(session.notices, displays.wait_for_independent_display(false));
}

std::optional<proto::ByeReason> LocalEndRequest::news() const {
    if (!watch) return std::nullopt;
    const auto [command, version] = watch->snapshot();
    if (version == seen || !command) return std::nullopt;
    return proto::ByeReason::from_wire(static_cast<std::uint8_t>(*command));
}

Result<void> send_awaiting_approval(const link::SessionQueueHandle& queue) {
    return link::queue_host_msg(queue, hm::Chat{std::string(kNoticeSender), std::string(kAwaitingApproval)});
}

Result<bool> send_early_bye(const link::SessionQueueHandle& queue, const LocalEndRequest& local) {
    const auto reason = local.news();
    if (!reason) return false;
    if (auto sent = link::queue_host_msg(queue, hm::Bye{*reason}); !sent) return std::unexpected(sent.error());
    return true;
}

Result<void> start_terminal(std::uint64_t session_id, const link::SessionState& state, HostPower& power) {
    if (state.consent_needed && !state.approved) {
        trace::info(log_target, "terminal session awaiting local user consent before opening shell",
                    {{"session_id", session_id}});
        return {};
    }
    return power.terminal_keep_awake();
}

boost::asio::awaitable<Result<void>> start_application(const link::SessionQueueHandle& queue, StartServices& services) {
    std::shared_ptr<HardwareEncoders> hardware = services.hardware;  // named: see enumerate
    auto codecs = co_await probe_codecs(*services.probes, std::move(hardware));
    if (!codecs) co_return std::unexpected(codecs.error());
    co_return link::queue_host_msg(queue, hm::Hello{greeting(*services.os, std::move(*codecs), 1)});
}

boost::asio::awaitable<Result<void>> start_desktop(DesktopSession& session, const link::SessionState& state,
                                                   const proto::ControllerIntro& intro, StartServices& services) {
    session.privacy_at_start = intro.privacy && !session.view_only;
    hold_display_on(session, *services.power);

    DisplayEnumeration listed = co_await enumerate(session, services);
    if (listed.displays.empty() && session.seams.virtual_displays->virtual_display_state() != 0) {
        trace::info(log_target, "no displays, waiting for the virtual display", {{"session_id", session.session_id}});
        listed.displays = co_await wait_for_displays(session.seams, kVirtualDisplayWait);
    }
    session.displays = listed.displays;
    std::vector<proto::StreamView> views = link::sanitize_views(intro.view, session.displays.size());
    trace::info(log_target, "desktop session starting",
                {{"session_id", session.session_id},
                 {"displays", session.displays.size()},
                 {"view", describe_views(views)}});

    proto::HostHello hello = greeting(*services.os, listed.codecs, kMaxStreams);
    hello.displays = session.displays;
    if (!views.empty()) hello.current_display = views.front().display;
    for (const auto& v : views) hello.shown.push_back(v.display);
    if (auto sent = link::queue_host_msg(session.send_queue, hm::Hello{std::move(hello)}); !sent) co_return sent;

    if (state.consent_needed && !state.approved) {
        session.settings = intro.settings;
        session.pending = PendingViews{std::move(views), intro.audio};
        if (listed.notice)
            if (auto sent = link::queue_host_msg(session.send_queue, hm::Notice{listed.notice}); !sent) co_return sent;
        co_return send_awaiting_approval(session.send_queue);
    }
    co_return co_await start_settled(session, state, intro, services, listed, std::move(views));
}

}  // namespace tovrick::host
