#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/watch.hpp"
#include "config/server_trust.hpp"

namespace tovrick::config {

// A relay server with its fingerprint setting, as the interface and the host agent pass it.
struct ServerChoice {
    std::string server;  // "host:port", an IPv6 host in brackets
    std::string fingerprint;
    bool operator==(const ServerChoice&) const = default;
};

// The relay settings in force, shared read-only; a change publishes a new record.
struct RelaySettings {
    std::string server;
    std::string computer_name;
    std::string os_description;
    std::optional<std::string> fallback;  // the WebSocket fallback address
    ServerTrust trust;
};

using RelaySettingsWatch = Watch<std::shared_ptr<const RelaySettings>>;

// The normal form of a fingerprint setting: "webpki", "" or 64 lower-case hex digits.
Result<std::string> normalize_fingerprint(std::string_view setting);

// An invalid fingerprint setting is logged and pins all zeros, so no connection is made.
std::shared_ptr<const RelaySettings> build_relay_settings(std::string_view server, std::string_view fingerprint,
                                                          std::string_view fallback);

// The process-wide relay settings, made on first use from the settings record.
std::shared_ptr<RelaySettingsWatch> relay_settings_watch();

// Publishes the settings of `choice` unless they are the ones in force.
void reload_relay_settings(const ServerChoice& choice);
// Writes the (validated) choice into config.toml and then follows it.
Result<void> save_server_config(const ServerChoice& choice);

// {server, fingerprint, remembered, defaultServer, defaultFingerprint} in that order.
nlohmann::ordered_json server_config_view();

}  // namespace tovrick::config
