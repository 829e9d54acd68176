#include "host/host_gate.hpp"

#include "config/config_context.hpp"
#include "config/live_switches.hpp"

namespace tovrick::host {

std::optional<link::PairingAttempt> HostGate::begin_pairing() const {
    if (config::cached_settings().access_mode == config::AccessMode::unattended && !config::unattended_access_switch().get())
        return std::nullopt;
    return pairing_->begin_attempt();
}

bool HostGate::is_paired(std::span<const std::uint8_t, 32> key) const {
    if (config::cached_settings().access_mode == config::AccessMode::assisted) return false;
    return pairing_->contains_paired(key);
}

}  // namespace tovrick::host
