#pragma once

#include <memory>

#include "host/host_gate.hpp"

namespace tovrick::host {

// Steps of the host's start before any task runs: this computer's identity (created
// and saved when missing or unreadable), the pairing state from config.toml, and the
// switches and pairing status published. Never fails: bad stored state is logged and
// replaced.
std::shared_ptr<HostGate> open_host_gate(link::HostStatusHandle status);

}  // namespace tovrick::host
