#include "config/server_link_settings.hpp"

namespace tovrick::config {

std::optional<link::Fingerprint> SettingsTrustStore::learned_server_fingerprint(std::string_view server) const {
    return lookup_server_trust(*store_, server);
}

void SettingsTrustStore::remember_server_fingerprint(std::string_view server, const link::Fingerprint& fp) {
    store_server_trust(*store_, server, fp);
}

namespace {

link::ServerTrust link_trust(const ServerTrust& trust) {
    if (const auto* fixed = std::get_if<FixedFingerprint>(&trust)) return {link::ServerTrust::PinnedFingerprint{fixed->pin}};
    if (const auto* remember = std::get_if<Remember>(&trust))
        return {link::ServerTrust::FirstUse{std::make_shared<SettingsTrustStore>(remember->store)}};
    return {link::ServerTrust::BuiltInRoots{}};
}

}  // namespace

std::shared_ptr<const link::ServerConfig> server_link_config(const RelaySettings& settings) {
    return std::make_shared<const link::ServerConfig>(link::ServerConfig{
        settings.server, settings.computer_name, settings.os_description, settings.fallback, link_trust(settings.trust)});
}

}  // namespace tovrick::config
