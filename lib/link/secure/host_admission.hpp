#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "link/secure/handshake_records.hpp"
#include "link/secure/noise_handshake.hpp"

namespace tovrick::link {

// What the host's handshake needs of its pairing state and admission decision. The
// implementation keeps the controller's decoded introduction for the session.
class HostAdmission {
public:
    virtual ~HostAdmission() = default;

    // The current pairing code; nothing while pairing is off.
    virtual std::optional<std::string> pairing_code() = 0;
    // A pairing attempt began; it ends with exactly one of the two calls below.
    virtual void pairing_attempt_started() = 0;
    virtual void pairing_attempt_failed() = 0;
    // Records the paired controller; false when pairing was revoked meanwhile.
    virtual bool complete_pairing(const PublicKey& peer_key) = 0;

    // Decodes and keeps the controller's introduction (a Noise payload).
    virtual Result<void> take_intro(std::span<const std::uint8_t> payload) = 0;
    // The controller's display name from the kept introduction.
    virtual std::string controller_name() const = 0;
    // The verdict on the introduced controller; `paired` when it just paired.
    virtual HostVerdict verdict(const PublicKey& peer_key, bool paired) = 0;
};

}  // namespace tovrick::link
