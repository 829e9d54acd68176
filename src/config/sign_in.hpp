#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/watch.hpp"

// The technician's sign-in session (kept protected in config.toml) with the display
// name derived from it, and the technician's client profile (kept in the clear).
namespace tovrick::config {

using DisplayNameWatch = Watch<std::optional<std::string>>;

// The display name in a session's JSON text: account.displayName, else displayName;
// trimmed, at most 64 characters, nothing when empty.
std::optional<std::string> auth_display_name(const std::optional<std::string>& session);

// The process-wide display-name watch, seeded on first use from the saved session.
std::shared_ptr<DisplayNameWatch> display_name_watch();
// Trims the name, keeps its first 160 characters (empty means none) and publishes it
// when it differs from the current one.
void set_display_name(std::optional<std::string_view> name);

// The session text of a stored `auth_session`: unprotected, or, when it doesn't
// unprotect (a session stored in the clear by an earlier version), the text itself.
std::string read_auth_session(std::string_view stored);

// Publishes the session's display name and makes it the signed-in session.
void publish_auth_display_name(std::optional<std::string_view> session);
// Publishes the session, then stores it protected for this account (none signs out).
Result<void> save_auth_session(std::optional<std::string_view> session);
// Writes an already protected stored form unchanged (none removes it).
Result<void> store_auth_session(std::optional<std::string_view> stored);
// The signed-in session of this process.
std::optional<std::string> load_auth_session();

// Stores the trimmed profile text (empty removes it).
Result<void> save_client_profile(std::optional<std::string_view> profile);
// The profile as this process loaded it at start.
std::optional<std::string> load_client_profile();

}  // namespace tovrick::config
