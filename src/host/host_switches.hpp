#pragma once

#include <optional>
#include <string>

#include "link/host/host_status.hpp"
#include "link/host/pairing_state.hpp"

// The host switches the local user changes while the host runs. Each saves
// config.toml, so callers run it on a blocking worker.
namespace tovrick::host {

// Turns unattended access on or off; a valid password replaces the pairing code and
// forgets the paired controllers. Saved, then published in every case.
void set_unattended_access(link::HostStatusWatch& status, link::PairingState& pairing, bool on,
                           const std::optional<std::string>& password);

// Saved first: a failed save keeps the old value, which the status then shows.
void set_lock_on_end(link::HostStatusWatch& status, bool on);
void set_prevent_sleep(link::HostStatusWatch& status, bool on);

}  // namespace tovrick::host
