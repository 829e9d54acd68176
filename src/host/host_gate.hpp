#pragma once

#include <memory>
#include <optional>
#include <span>

#include "host/host_key_pair.hpp"
#include "link/host/host_status.hpp"
#include "link/host/pairing_state.hpp"

namespace tovrick::host {

// The host's identity and pairing state, built once at start and shared by the host
// start task and every session.
class HostGate {
public:
    HostGate(std::shared_ptr<link::PairingState> pairing, link::HostStatusHandle status, HostKeyPair keys)
        : pairing_(std::move(pairing)), status_(std::move(status)), keys_(std::move(keys)) {}

    const std::shared_ptr<link::PairingState>& pairing() const noexcept { return pairing_; }
    const link::HostStatusHandle& status() const noexcept { return status_; }
    const HostKeyPair& keys() const noexcept { return keys_; }

    // A pairing attempt when the access mode allows one now: never in unattended mode
    // with unattended access off; otherwise as the pairing state decides.
    std::optional<link::PairingAttempt> begin_pairing() const;
    // Never in assisted mode; else whether the key is paired.
    bool is_paired(std::span<const std::uint8_t, 32> key) const;

private:
    std::shared_ptr<link::PairingState> pairing_;
    link::HostStatusHandle status_;
    HostKeyPair keys_;
};

}  // namespace tovrick::host
