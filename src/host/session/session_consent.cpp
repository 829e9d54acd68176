#include "host/session/session_consent.hpp"

namespace tovrick::host {

SessionActivation session_activation(const link::AdmittedSession& session, const link::SessionState& state,
                                     link::EndingSlot& ending) {
    SessionActivation activation;
    activation.session_id = session.session_id;
    activation.ip = session.peer_ip;
    activation.pending = PendingRegistration{session.intro.name, session.keys.safety, session.intro.mode};
    activation.consent_needed = state.consent_needed;
    activation.approved = state.approved;
    activation.ending = &ending;
    return activation;
}

std::optional<ConsentEvent> SessionConsent::take_event() {
    auto event = activation_.consent.take();
    if (!event) return event;
    const auto* answer = std::get_if<ConsentAnswer>(&*event);
    if (!answer) return event;
    activation_.consent.release();
    if (answer->accept) {
        activation_.approved = state_.approved = true;
        state_.permissions = answer->permissions;
        state_.file_access = answer->permissions.files && !state_.view_only;
    }
    return event;
}

void SessionConsent::controller_chat(std::string_view text) {
    if (activation_.consent) services_.consents->controller_consent_chat(activation_.session_id, text);
}

void SessionConsent::track() {
    if (activation_.ending) services_.ending->ending_track_session(*activation_.ending, activation_.session_id);
}

}  // namespace tovrick::host
