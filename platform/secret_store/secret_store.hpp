#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/secret_bytes.hpp"

// Protection of secrets bound to the calling account on this computer: a random
// per-account master key in a key file only that account can read, mixed with the
// machine's identity, seals each value with XChaCha20-Poly1305. The label (the
// purpose of the value) is authenticated with it, so a value opens only for the
// purpose, the account and the computer it was sealed for.
namespace tovrick::platform {

struct SecretStoreFiles {
    std::filesystem::path key_file;
    std::filesystem::path machine_id = "/etc/machine-id";
};

// The calling account's files: the service's key under /var/lib/tovrick, a user's under
// $XDG_DATA_HOME/tovrick (~/.local/share/tovrick without it, the home taken from the
// password database when $HOME is unset). An error when the account has no home.
Result<SecretStoreFiles> default_secret_store_files();
// Replaces the files for this process; nothing restores the defaults (tests).
void use_secret_store_files(std::optional<SecretStoreFiles> files);

// Seals `data`; creates the account's key file on first use.
Result<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> data, std::string_view label);
// Opens a sealed blob; never creates a key file.
Result<SecretBytes> unprotect_data(std::span<const std::uint8_t> blob, std::string_view label);

}  // namespace tovrick::platform
