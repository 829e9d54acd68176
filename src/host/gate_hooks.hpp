#pragma once

#include <memory>

#include "host/host_gate.hpp"
#include "link/host/session/host_hooks.hpp"

namespace tovrick::host {

// What controller admission asks of the host, answered from the identity gate and the
// host's switches.
class GateHooks final : public link::HostHooks {
public:
    explicit GateHooks(std::shared_ptr<HostGate> gate) : gate_(std::move(gate)) {}

    link::Key32 identity() override;
    std::optional<link::PairingAttempt> begin_pairing() override;
    bool complete_pairing(link::PairingAttempt attempt, std::span<const std::uint8_t, 32> key,
                          std::string_view name) override;
    bool is_paired(std::span<const std::uint8_t, 32> key) override;
    bool terminals_allowed() override;
    bool window_capture_supported() override;

private:
    std::shared_ptr<HostGate> gate_;
};

}  // namespace tovrick::host
