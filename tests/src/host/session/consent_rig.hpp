#pragma once

// A session's activation and consent for tests: its own consent table, host status and
// end-of-control state, which records what it would carry out instead of starting threads.

#include <boost/asio/any_io_executor.hpp>

#include "host/session/session_consent.hpp"

namespace tovrick::host::testing {

struct ConsentRig {
    explicit ConsentRig(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    // The session the local user is asked about (when `consent_needed`), as admitted.
    SessionConsent consent(link::SessionState& state, proto::SessionMode kind = proto::SessionMode::Desktop) {
        SessionActivation activation;
        activation.session_id = 7;
        activation.ip = "198.51.100.4";
        activation.pending = PendingRegistration{"Ana", "123-456", kind};
        activation.consent_needed = state.consent_needed;
        activation.approved = state.approved;
        activation.ending = &slot;
        return SessionConsent(std::move(activation), ActivationServices{status, &consents, &ending, executor_}, state);
    }
    std::vector<link::ConnectedController> controllers() const { return status->get().controllers; }
    std::vector<link::ConsentRequestView> requests() const { return status->get().pending_consents; }

    PendingConsents consents{[] { return std::uint64_t{5}; }};
    EndingState ending{EndingSeams{.clock = nullptr,
                                   .start_thread = [](std::function<void()>) -> Result<void> { return {}; },
                                   .end_privacy_with_control = [] {},
                                   .lock_screen_and_wait = [] {}}};
    link::HostStatusHandle status = std::make_shared<link::HostStatusWatch>(link::HostStatus{});
    link::EndingSlot slot;

private:
    boost::asio::any_io_executor executor_;
};

}  // namespace tovrick::host::testing
