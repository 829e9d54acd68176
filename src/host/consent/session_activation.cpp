#include "host/consent/session_activation.hpp"

namespace tovrick::host {
namespace {

bool settled(const SessionActivation& session) { return !session.consent_needed || session.approved; }

// Opens the request for the pending registration, withdrawing an earlier one.
void ask_consent(SessionActivation& session, ActivationServices& services) {
    const PendingRegistration& pending = *session.pending;
    session.consent = services.consents->open_consent_request(services.status, session.session_id,
                                                              {pending.name, session.ip, pending.safety},
                                                              consent_mode(pending.kind), services.executor);
}

void track(SessionActivation& session, ActivationServices& services) {
    if (session.ending) services.ending->ending_track_session(*session.ending, session.session_id);
}

}  // namespace

bool register_pending(SessionActivation& session, ActivationServices& services) {
    auto pending = std::exchange(session.pending, std::nullopt);
    if (!pending) return false;
    update_session_registry(*services.status, session.session_id, session.ip, *pending);
    return true;
}

void update_session_registry(link::HostStatusWatch& status, std::uint64_t session_id, std::string_view ip,
                             const PendingRegistration& registration) {
    link::ConnectedController entry;
    entry.session_id = session_id;
    entry.name = registration.name;
    entry.ip = std::string(ip);
    entry.safety = registration.safety;
    entry.terminal = registration.kind == proto::SessionMode::TerminalOnly;
    entry.application = registration.kind == proto::SessionMode::ApplicationOnly;
    entry.view_only = registration.kind == proto::SessionMode::ViewOnly;
    status.modify([&](link::HostStatus& s) {
        s.controllers.push_back(std::move(entry));
        return true;
    });
}

void activate_session(SessionActivation& session, ActivationServices& services, HostPower& power,
                      bool& display_request, const std::function<void()>& tick_now) {
    if (!session.pending) return;
    if (!settled(session)) {
        ask_consent(session, services);
        return;
    }
    register_pending(session, services);
    track(session, services);
    // The new hold comes before the old one goes, so the count never touches zero.
    power.keep_display_on();
    if (display_request) power.release_display_request();
    display_request = true;
    if (tick_now) tick_now();
}

void request_session_consent(SessionActivation& session, ActivationServices& services, DesktopActivationHooks& hooks,
                             bool view_only, bool privacy_at_start) {
    if (!settled(session)) {
        if (session.pending) ask_consent(session, services);
        return;
    }
    register_pending(session, services);
    track(session, services);
    hooks.input_active();
    if (!view_only) hooks.keep_gamepads_on_return();
    if (privacy_at_start) hooks.set_privacy_mode(true);
}

void request_terminal_consent(SessionActivation& session, ActivationServices& services) {
    if (!session.pending) return;
    if (settled(session)) {
        register_pending(session, services);
        return;
    }
    ask_consent(session, services);
}

}  // namespace tovrick::host
