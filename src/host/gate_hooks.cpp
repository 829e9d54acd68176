#include "host/gate_hooks.hpp"

#include "config/live_switches.hpp"
#include "host/capture/process_capture.hpp"

namespace tovrick::host {

link::Key32 GateHooks::identity() { return link::Key32(gate_->keys().secret()); }

std::optional<link::PairingAttempt> GateHooks::begin_pairing() { return gate_->begin_pairing(); }

bool GateHooks::complete_pairing(link::PairingAttempt attempt, std::span<const std::uint8_t, 32> key,
                                 std::string_view name) {
    return gate_->pairing()->complete_pairing(std::move(attempt), key, name);
}

bool GateHooks::is_paired(std::span<const std::uint8_t, 32> key) { return gate_->is_paired(key); }

bool GateHooks::terminals_allowed() { return config::remote_terminal_switch().get(); }

bool GateHooks::window_capture_supported() { return host::window_capture_supported(); }

}  // namespace tovrick::host
