#include "host/session/desktop_events.hpp"

#include "host/session/clipboard_sync.hpp"
#include "host/session/desktop_commands.hpp"
#include "host/session/display_views.hpp"
#include "host/session/main_loop.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host {
namespace {

namespace hm = proto::host_msg;
using Clock = link::Clock;

// Whether `watch` changed since `seen`; takes the change.
template <class T>
bool take_change(std::uint64_t& seen, const Watch<T>& watch) {
    const std::uint64_t now = watch.version();
    if (now == seen) return false;
    seen = now;
    return true;
}

}  // namespace

template <class W>
bool DesktopEvents::Followed<W>::changed(const std::shared_ptr<const W>& now) {
    if (now != watch) {
        watch = now;
        seen = 0;
    }
    return watch->version() != seen;
}

DesktopEvents::DesktopEvents(DesktopSession& session, SessionConsent& consent, StartServices& services, Clock& clock,
                             link::Random& random)
    : session_(session),
      consent_(consent),
      services_(services),
      random_(random),
      next_clipboard_(clock.now() + kClipboardPollPeriod),
      next_display_check_(clock.now() + kDisplayCheckPeriod),
      next_mic_(clock.now() + kDeviceRecheckPeriod),
      next_gamepads_(clock.now() + kDeviceRecheckPeriod),
      mic_owner_seen_(services.mic->mic_owner().version()),
      privacy_seen_(session.seams.virtual_displays->privacy_state().version()),
      topology_seen_(session.seams.virtual_displays->topology().version()),
      gamepads_seen_(services.gamepads->gamepad_status().version()) {}

bool DesktopEvents::mic_recheck_applies() const {
    return consent_.settled() && consent_.state().permissions.input && !session_.mic_session;
}

bool DesktopEvents::gamepads_apply() const {
    return consent_.settled() && !session_.view_only && consent_.state().permissions.input;
}

// The microphone failed, or has no driver: worth trying again.
bool DesktopEvents::mic_failed_last() const {
    const auto& last = session_.notices.mic;
    return last && (last->state == proto::MicStateValue::failed || last->state == proto::MicStateValue::noDriver);
}

// No driver, or no permission to use it: worth probing again.
bool DesktopEvents::gamepads_failed_last() const {
    const auto& last = session_.notices.gamepad;
    return last &&
           (last->state == proto::GamepadStateValue::noDriver || last->state == proto::GamepadStateValue::noPermission);
}

bool DesktopEvents::due(Source source, Clock::time_point now) {
    const bool settled = consent_.settled();
    const bool drives = settled && !session_.view_only;
    const VirtualDisplays& displays = *session_.seams.virtual_displays;
    switch (source) {
        case Source::consent: return consent_.event_ready();
        case Source::clipboard:
            return settled && session_.clipboard && tick_due(next_clipboard_, kClipboardPollPeriod, now);
        case Source::audio: return session_.audio && audio_.changed(session_.audio->status());
        case Source::display_timer: return settled && tick_due(next_display_check_, kDisplayCheckPeriod, now);
        case Source::mic_session: return session_.mic_session && mic_session_.changed(session_.mic_session);
        case Source::mic_owner:
            return mic_recheck_applies() && !session_.view_only &&
                   take_change(mic_owner_seen_, services_.mic->mic_owner());
        case Source::mic_timer:
            return mic_recheck_applies() && mic_failed_last() && tick_due(next_mic_, kDeviceRecheckPeriod, now);
        case Source::privacy:
            return drives && consent_.state().permissions.privacy &&
                   take_change(privacy_seen_, displays.privacy_state());
        case Source::topology: return settled && take_change(topology_seen_, displays.topology());
        case Source::gamepads: return gamepads_apply() && take_change(gamepads_seen_, services_.gamepads->gamepad_status());
        case Source::gamepad_timer:
            return gamepads_apply() && gamepads_failed_last() &&
                   tick_due(next_gamepads_, kDeviceRecheckPeriod, now);
        case Source::count: break;
    }
    return false;
}

std::optional<DesktopEvents::Source> DesktopEvents::take_due(Clock::time_point now) {
    constexpr auto n = static_cast<std::size_t>(Source::count);
    const std::size_t first = random_.below(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto source = static_cast<Source>((first + i) % n);
        if (due(source, now)) return source;
    }
    return std::nullopt;
}

Clock::time_point DesktopEvents::next_tick() const {
    Clock::time_point next = Clock::time_point::max();
    if (!consent_.settled()) return next;
    next = std::min(next, next_display_check_);
    if (session_.clipboard) next = std::min(next, next_clipboard_);
    if (mic_recheck_applies() && mic_failed_last()) next = std::min(next, next_mic_);
    if (gamepads_apply() && gamepads_failed_last()) next = std::min(next, next_gamepads_);
    return next;
}

void DesktopEvents::watch(const DoorbellPtr& bell) {
    consent_.watch(bell);
    if (session_.audio) session_.audio->status()->ring_on_change(bell);
    if (session_.mic_session) session_.mic_session->ring_on_change(bell);
    services_.mic->mic_owner().ring_on_change(bell);
    services_.gamepads->gamepad_status().ring_on_change(bell);
    session_.seams.virtual_displays->privacy_state().ring_on_change(bell);
    session_.seams.virtual_displays->topology().ring_on_change(bell);
}

Result<void> DesktopEvents::send_audio_status() {
    const auto [failure, version] = audio_.watch->snapshot();
    audio_.seen = version;
    proto::Notice notice = proto::notice::AudioRecovered{};
    if (failure) notice = proto::notice::AudioFailed{*failure};
    return link::queue_host_msg(session_.send_queue, hm::Notice{std::move(notice)});
}

Result<void> DesktopEvents::send_mic_session_state() {
    const auto [state, version] = mic_session_.watch->snapshot();
    mic_session_.seen = version;
    return send_mic_state(session_.notices, state);
}

boost::asio::awaitable<Result<void>> DesktopEvents::handle(Source source) {
    switch (source) {
        case Source::clipboard: send_clipboard_change(session_); break;
        case Source::audio: co_return send_audio_status();
        case Source::display_timer:
        case Source::topology: co_return co_await handle_displays_changed(session_);
        case Source::mic_session: co_return send_mic_session_state();
        case Source::mic_owner:
        case Source::mic_timer: {
            // Taken again while wanted, as the session may now become the owner.
            const bool wanted = session_.mic_wanted;
            co_return co_await set_mic_wanted(session_, wanted, *services_.mic);
        }
        case Source::privacy: co_return send_privacy_state(session_.notices, *session_.seams.virtual_displays);
        case Source::gamepads:
            co_return send_gamepad_state(session_.notices, services_.gamepads->gamepad_status().get());
        case Source::gamepad_timer:
            // A change the probe publishes reaches the gamepad status source.
            (void)co_await refreshed_gamepad_status(*services_.gamepads, *services_.probes);
            break;
        case Source::consent:
        case Source::count: break;
    }
    co_return Result<void>{};
}

}  // namespace tovrick::host
