#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "base/error.hpp"
#include "base/secret_bytes.hpp"
#include "link/host/pairing_snapshot.hpp"
#include "config/secret.hpp"
#include "config/toml_document.hpp"

// The [host] table: this computer's identity as a host, its pairing code and lock,
// and the controllers paired with it.
namespace tovrick::config {

using link::PairedController;
using link::PairingSnapshot;

// A protected string of [host] unprotected; nothing when it is missing, not a string,
// or doesn't unprotect (logged).
std::optional<SecretBytes> load_protected(const ::toml::table& host, std::string_view key, SecretPurpose purpose);

// The next valid entry of a `paired` array from `it` on, skipping invalid ones.
std::optional<PairedController> read_paired_entry(::toml::array::const_iterator& it, ::toml::array::const_iterator end);

// What the host's start reads from config.toml.
struct StoredHost {
    std::optional<SecretBytes> key;          // exactly 32 bytes
    std::optional<std::string> pairing_code;  // normalised
    bool pairing_locked = false;
    std::vector<PairedController> paired;  // the newest 64, oldest first
    bool paired_at_root = false;           // read from a root `paired` list of an older layout
};
StoredHost read_host_table(const ::toml::table& root);

// Reads [host] from config.toml; a paired list still at the root is moved under [host].
StoredHost load_host_table();

// The [host] table, added with its comment when missing.
Result<void> get_or_create_host_table(toml::Document& document);

// Sets [host] key to the stored text of a new identity.
Result<void> save_host_key(const std::string& stored_key);

// What the pairing state's persistence callback saves: code, lock and paired list.
// Failures are logged; the caller publishes the status in every case.
void save_pairing_state(const PairingSnapshot& snapshot);

}  // namespace tovrick::config
