#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/secure/noise_handshake.hpp"
#include "proto/handshake.hpp"

namespace tovrick::link {

// What the host's handshake needs of its pairing state and admission decision.
class HostAdmission {
public:
    virtual ~HostAdmission() = default;

    // The current pairing code; nothing while pairing is off.
    virtual std::optional<std::string> pairing_code() = 0;
    // A pairing attempt began; it ends with exactly one of the two calls below.
    virtual void pairing_attempt_started() = 0;
    virtual void pairing_attempt_failed() = 0;
    // Records the paired controller under its introduced name; false when pairing was
    // revoked meanwhile.
    virtual bool complete_pairing(const PublicKey& peer_key, std::string_view name) = 0;

    // The verdict on the introduced controller; `paired` when it just paired.
    virtual proto::HostVerdict verdict(const proto::ControllerIntro& intro, const PublicKey& peer_key,
                                       bool paired) = 0;
};

}  // namespace tovrick::link
