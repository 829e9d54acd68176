#pragma once

// A session's way to the local user's approval as its main loop sees it: the
// activation bookkeeping, the open consent request as one more event source, and the
// controller's chat while the request is open.

#include <optional>
#include <string_view>

#include "host/consent/session_activation.hpp"
#include "link/host/session/admitted_session.hpp"

namespace tovrick::host {

inline constexpr std::string_view kAccessGranted = "✅ Acesso autorizado pelo usuário local.";
inline constexpr std::string_view kAccessRefused = "❌ Solicitação de acesso recusada pelo usuário local.";
inline constexpr std::string_view kLocalUserSender = "Usuário local";

// The process-wide parts; none: the process's own table, end-of-control state and a
// host status of the driver's own.
struct ConsentServices {
    link::HostStatusHandle status;
    PendingConsents* consents = nullptr;
    EndingState* ending = nullptr;
};

// The admitted controller's registration, waiting for the session to become active.
SessionActivation session_activation(const link::AdmittedSession& session, const link::SessionState& state,
                                     link::EndingSlot& ending);

class SessionConsent {
public:
    // `state` carries whether consent is needed and, once given, the permissions.
    SessionConsent(SessionActivation activation, ActivationServices services, link::SessionState& state)
        : state_(state), activation_(std::move(activation)), services_(std::move(services)) {}

    bool settled() const { return !state_.consent_needed || state_.approved; }
    const link::SessionState& state() const { return state_; }
    SessionActivation& activation() { return activation_; }
    ActivationServices& services() { return services_; }

    void watch(const DoorbellPtr& bell) { activation_.consent.watch(bell); }
    bool event_ready() const { return activation_.consent.ready(); }
    // The local user's answer or chat line, if one came. An answer withdraws the request;
    // an approval settles the session with its permissions.
    std::optional<ConsentEvent> take_event();
    // The technician's line while the request is open; dropped otherwise.
    void controller_chat(std::string_view text);
    // Counts the session as controlling the computer.
    void track();

private:
    link::SessionState& state_;
    SessionActivation activation_;
    ActivationServices services_;
};

}  // namespace tovrick::host
