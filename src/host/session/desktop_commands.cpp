#include "host/session/desktop_commands.hpp"

#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "host/session/clipboard_sync.hpp"
#include "host/session/display_views.hpp"
#include "host/session/state_notices.hpp"
#include "host/session/stream_settings.hpp"
#include "link/host/session/controller_filter.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host {
namespace {

namespace sc = link::session_command;
using Done = Result<void>;

template <class... F>
struct Overload : F... {
    using F::operator()...;
};

bool view_only_may(const link::SessionCommand& command) {
    return std::holds_alternative<sc::Settings>(command) || std::holds_alternative<sc::Keyframe>(command) ||
           std::holds_alternative<sc::Views>(command) || std::holds_alternative<sc::Audio>(command) ||
           std::holds_alternative<sc::Chat>(command);
}

void answer_offer(const sc::ClipboardFiles& files) {
    if (files.offer) files.offer->send_ready();
}

// Before the local user answered: what the controller wants is kept for the start.
void keep_wish(DesktopSession& session, const link::SessionCommand& command) {
    std::visit(Overload{
                   [&](const sc::Settings& c) { session.settings = c.settings; },
                   [&](const sc::Views& c) {
                       const bool audio = session.pending && session.pending->audio;
                       session.pending = PendingViews{link::sanitize_views(c.views, session.displays.size()), audio};
                   },
                   [&](const sc::Audio& c) {
                       if (!session.pending)
                           session.pending = PendingViews{link::sanitize_views({}, session.displays.size()), false};
                       session.pending->audio = c.on;
                   },
                   [&](const sc::ClipboardFiles& c) { answer_offer(c); },
                   [&](const sc::Terminal& c) { link::send_terminal_failed(session.send_queue, c.request); },
                   [](const auto&) {},
               },
               command);
}

void apply_settings(DesktopSession& session, const proto::QualitySettings& settings) {
    session.settings = settings;
    const bool forced = session.view_only || session.remembered.has_value();
    for (std::size_t i = 0; i < kMaxStreams && i < session.views.size(); ++i)
        if (session.streams[i])
            update_pipeline_settings(*session.streams[i]->control, stream_settings(settings, session.views[i], forced));
}

void request_keyframe(DesktopSession& session, const sc::Keyframe& c) {
    auto raise = [](PipelineControl& control) { control.keyframe_requested = true; };
    if (!c.stream) {
        for (auto& stream : session.streams)
            if (stream) raise(*stream->control);
        return;
    }
    if (*c.stream >= kMaxStreams || !session.streams[*c.stream]) return;
    PipelineControl& control = *session.streams[*c.stream]->control;
    if (keyframe_wanted(control.last_keyframe, c.after)) raise(control);
}

boost::asio::awaitable<Done> change_views(DesktopSession& session, const sc::Views& c) {
    std::vector<proto::StreamView> views = link::sanitize_views(c.views, session.displays.size());
    if (views == session.views) co_return Done{};
    auto shown = co_await show_displays(session, std::move(views));
    if (!shown) co_return std::unexpected(shown.error());
    if (!*shown) co_return Done{};
    if (auto sent = link::send_host_msg(session.send_queue, displays_message(session)); !sent)
        co_return std::unexpected(link::to_error(sent.error()));
    co_return Done{};
}

Done change_audio(DesktopSession& session, const link::SessionState& state, bool on, HostAudio& audio) {
    if (!on || !state.permissions.audio) {
        session.audio.reset();
        return {};
    }
    if (session.audio) return {};
    auto subscribed = audio.subscribe_audio(session.session_id);
    if (!subscribed) return std::unexpected(subscribed.error());
    session.audio = std::move(*subscribed);
    return {};
}

void forward_input(DesktopSession& session, std::vector<proto::InputEvent> events, Gamepads& gamepads) {
    const bool pads = std::ranges::any_of(events, [](const proto::InputEvent& e) {
        return std::holds_alternative<proto::input_event::ReleaseAll>(e) ||
               std::holds_alternative<proto::input_event::Gamepad>(e) ||
               std::holds_alternative<proto::input_event::GamepadRemoved>(e);
    });
    if (pads) {
        gamepads.handle_gamepad_input(session.session_id, events);
        events = drop_gamepad_events(std::move(events));
    }
    if (!events.empty()) session.input->send(window_input::Batch{std::move(events)});
}

boost::asio::awaitable<Done> apply_settled(DesktopSession& session, const link::SessionState& state,
                                           link::SessionCommand command, CommandServices& services) {
    const link::SessionPermissions& may = state.permissions;
    VirtualDisplays& displays = *session.seams.virtual_displays;
    if (auto* c = std::get_if<sc::Input>(&command)) {
        if (may.input && session.input) forward_input(session, std::move(c->events), *services.gamepads);
    } else if (auto* c = std::get_if<sc::Settings>(&command)) {
        apply_settings(session, c->settings);
    } else if (auto* c = std::get_if<sc::Keyframe>(&command)) {
        request_keyframe(session, *c);
    } else if (auto* c = std::get_if<sc::Views>(&command)) {
        co_return co_await change_views(session, *c);
    } else if (auto* c = std::get_if<sc::Audio>(&command)) {
        co_return change_audio(session, state, c->on, *services.audio);
    } else if (auto* c = std::get_if<sc::Mic>(&command)) {
        if (may.input && session.input) co_return co_await set_mic_wanted(session, c->on, *services.mic);
    } else if (auto* c = std::get_if<sc::Privacy>(&command)) {
        if (!c->on || may.privacy) displays.set_privacy_mode(session.session_id, c->on);
    } else if (auto* c = std::get_if<sc::Extend>(&command)) {
        if (session.notices.extension) {
            displays.set_extend_mode(session.session_id, c->on);
            co_return co_await handle_displays_changed(session);
        }
    } else if (auto* c = std::get_if<sc::Clipboard>(&command)) {
        if (may.clipboard) take_controller_text(session, std::move(c->text));
    } else if (auto* c = std::get_if<sc::ClipboardFiles>(&command)) {
        // Files go on the clipboard through a clipboard-file service, which these sessions
        // have not got: the offer is answered as not placed.
        answer_offer(*c);
    } else if (auto* c = std::get_if<sc::Terminal>(&command)) {
        link::send_terminal_failed(session.send_queue, c->request);
    } else if (auto* c = std::get_if<sc::Chat>(&command)) {
        trace::info(log_target, "chat message received from controller",
                    {{"session_id", session.session_id}, {"len", c->text.size()}});
    }
    co_return Done{};
}

}  // namespace

boost::asio::awaitable<Result<void>> set_mic_wanted(DesktopSession& session, bool on, Microphone& mic) {
    session.mic_wanted = on;
    if (on) {
        if (session.mic_session) co_return Done{};
        auto started = mic.start_mic(session.session_id);
        if (!started) co_return std::unexpected(started.error());
        session.mic_session = std::move(*started);
        co_return Done{};
    }
    if (session.mic_session) mic.release_mic(session.session_id);
    session.mic_session.reset();
    const proto::host_msg::Mic state = co_await mic.watch_mic_owner(session.session_id);
    co_return send_mic_state(session.notices, state);
}

bool keyframe_wanted(std::uint32_t last_keyframe, std::uint32_t after) {
    return last_keyframe == 0 || static_cast<std::int32_t>(last_keyframe - after) < 1;
}

boost::asio::awaitable<Result<void>> apply_desktop_command(DesktopSession& session, const link::SessionState& state,
                                                           link::SessionCommand command, CommandServices& services) {
    if (session.view_only && !view_only_may(command)) co_return Done{};
    if (state.consent_needed && !state.approved) {
        keep_wish(session, command);
        co_return Done{};
    }
    co_return co_await apply_settled(session, state, std::move(command), services);
}

}  // namespace tovrick::host
