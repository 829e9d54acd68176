#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "link/host/pairing_state.hpp"
#include "link/secure/secret.hpp"

namespace tovrick::link {

// What controller admission asks of the host application.
class HostHooks {
public:
    virtual ~HostHooks() = default;
    // The host's long-term X25519 secret key.
    virtual Key32 identity() = 0;
    // Nothing when the access mode or the pairing state allows no pairing now.
    virtual std::optional<PairingAttempt> begin_pairing() = 0;
    // False when pairing was revoked since the attempt began.
    virtual bool complete_pairing(PairingAttempt attempt, std::span<const std::uint8_t, 32> key,
                                  std::string_view name) = 0;
    // Never true in the assisted access mode.
    virtual bool is_paired(std::span<const std::uint8_t, 32> key) = 0;
    virtual bool terminals_allowed() = 0;
    // Whether the capture backend can capture single windows.
    virtual bool window_capture_supported() = 0;
};

}  // namespace tovrick::link
