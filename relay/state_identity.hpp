#pragma once

#include <filesystem>

#include "base/error.hpp"
#include "link/trust/tls_trust.hpp"

namespace tovrick::relay {

// The folder the server keeps its certificate and key in when none is given:
// $STATE_DIRECTORY, else $XDG_STATE_HOME/tovrick-relay, else ~/.local/state/tovrick-relay.
std::filesystem::path default_state_folder();

// The certificate and key in `folder`, made and saved there on first use. Clients pin
// the certificate, so a restart must present the same one. The folder is owner-only
// and the files are written whole or not at all.
Result<link::PemIdentity> load_or_create_identity(const std::filesystem::path& folder);

}  // namespace tovrick::relay
