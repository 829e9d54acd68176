#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "base/error.hpp"

namespace tovrick::config {

enum class AccessMode : std::uint8_t { hybrid = 0, assisted = 1, unattended = 2 };
// "hybrid", "assisted" or "unattended", as config.toml spells them.
std::string_view access_mode_name(AccessMode mode);
enum class UpdateChannel : std::uint8_t { stable = 0, prerelease = 1 };
enum class Theme : std::uint8_t { system = 0, light = 1, dark = 2 };
// 0 stands for no language (follow the system) where the byte is stored.
enum class Language : std::uint8_t { zh = 1, en = 2, pt_br = 3 };

struct ControlCode {
    std::int64_t code = 0;
    std::string secret;
    bool operator==(const ControlCode&) const = default;
};

// The settings as read from config.toml, once per load.
struct Settings {
    std::string server;
    std::string server_fp;
    std::string server_fallback;
    AccessMode access_mode = AccessMode::hybrid;
    bool autostart = true;
    bool privacy_mode = true;
    std::optional<std::string> client_profile;
    std::optional<std::string> auth_session;
    bool unattended_access = false;
    bool lock_on_end = false;
    bool remote_terminal = true;
    std::optional<std::string> terminal_shell;
    bool prevent_sleep = false;
    bool pause_awdl = false;
    UpdateChannel update_channel = UpdateChannel::stable;
    bool check_updates = true;
    std::optional<Language> language;
    Theme theme = Theme::system;
    std::optional<ControlCode> code;

    bool operator==(const Settings&) const = default;
};

// The relay server built into the program, and a second host name it also treats as its own.
inline constexpr std::string_view builtin_server_host = "relay.fennomar.net";
inline constexpr std::string_view builtin_server_alt_host = "relay-backup.fennomar.io";
inline constexpr std::string_view builtin_server = "relay.fennomar.net:4433";
inline constexpr std::string_view builtin_server_fallback = "relay.fennomar.net:443";

// Log target of everything the settings store logs.
inline constexpr std::string_view log_target = "tovrick_lib::config";

Settings default_settings();

std::optional<Language> parse_language(std::string_view text);
std::optional<Theme> parse_theme(std::string_view text);
bool is_webpki_keyword(std::string_view text);
// Nothing for a text without digits (remember the certificate on first use).
Result<std::optional<std::array<std::uint8_t, 32>>> parse_fingerprint(std::string_view text);
bool is_builtin_server(std::string_view server);

std::string_view written_form(Language language);
std::string_view written_form(Theme theme);
std::string_view written_form(UpdateChannel channel);

// The record from a parsed config.toml, logging a warning for each unrecognised value.
Settings settings_from(const ::toml::table& root);

}  // namespace tovrick::config
