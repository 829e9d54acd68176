#pragma once

// When an admitted session counts as connected: it appears in the host status's list of
// controllers and takes part in the end of control once it is activated, which for a
// session that needs the local user's approval waits for a consent request's answer.
// The registration happens once however often these are called: it consumes the
// pending registration.

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/consent/pending_consents.hpp"
#include "host/ending/ending_state.hpp"
#include "host/session/session_devices.hpp"
#include "link/host/host_status.hpp"
#include "proto/handshake.hpp"

namespace tovrick::host {

// Kept from admission until the session is registered.
struct PendingRegistration {
    std::string name;
    std::string safety;
    proto::SessionMode kind = proto::SessionMode::Desktop;
};

// The session's share of activation, owned by its driver.
struct SessionActivation {
    std::uint64_t session_id = 0;
    std::string ip;  // the controller's address as text
    std::optional<PendingRegistration> pending;
    bool consent_needed = false;
    bool approved = false;
    ConsentHandle consent;  // the open request; replacing it withdraws the older one
    link::EndingSlot* ending = nullptr;
};

struct ActivationServices {
    link::HostStatusHandle status;
    PendingConsents* consents = nullptr;
    EndingState* ending = nullptr;
    boost::asio::any_io_executor executor;  // where the consent request wakes the session
};

// What an active desktop session starts of its own machinery.
class DesktopActivationHooks {
public:
    virtual ~DesktopActivationHooks() = default;
    // Tells a running input injection thread that the session is active.
    virtual void input_active() = 0;
    // Hands back the virtual gamepads the controller left within their grace time.
    virtual void keep_gamepads_on_return() = 0;
    virtual void set_privacy_mode(bool on) = 0;
};

// Appends the session's entry to the connected controllers, unchecked, and wakes the
// status watchers.
void update_session_registry(link::HostStatusWatch& status, std::uint64_t session_id, std::string_view ip,
                             const PendingRegistration& registration);

// Registers the session with its pending registration, if it still has one; true when
// it did.
bool register_pending(SessionActivation& session, ActivationServices& services);

// An application session: registered, tracked and holding exactly one display request;
// its window-list tick is moved to now. While consent is needed it asks first, in mode
// "application", and serves nothing before the answer.
void activate_session(SessionActivation& session, ActivationServices& services, HostPower& power,
                      bool& display_request, const std::function<void()>& tick_now);

// A desktop or view-only session: registered and started once consent is settled,
// otherwise asks the local user.
void request_session_consent(SessionActivation& session, ActivationServices& services, DesktopActivationHooks& hooks,
                             bool view_only, bool privacy_at_start);

// A terminal session: registered once consent is settled, otherwise asks the local user.
// It takes no part in the end of control.
void request_terminal_consent(SessionActivation& session, ActivationServices& services);

}  // namespace tovrick::host
