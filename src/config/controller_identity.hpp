#pragma once

#include <optional>
#include <string_view>

#include <toml++/toml.h>

#include "base/error.hpp"
#include "base/secret_bytes.hpp"

// The [controller] table: the console's identity, one protected key per account.
namespace tovrick::config {

// Adds a protected, encoded console key to `keys` (kept once, at most the newest 32).
Result<void> save_controller_identity(std::string_view stored);

// This account's console key: the first element of `keys` that unprotects to 32 bytes.
std::optional<SecretBytes> read_console_identity(const ::toml::table& root);
// The same, read from config.toml as it is now.
std::optional<SecretBytes> load_console_identity();

}  // namespace tovrick::config
