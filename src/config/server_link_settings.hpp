#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "config/relay_settings.hpp"
#include "link/net/server_config.hpp"
#include "link/trust/trust_store.hpp"

namespace tovrick::config {

// Trust on first use backed by config.toml: a fingerprint is looked up in
// [server_trust] (and kept in memory from then on) and saved there.
class SettingsTrustStore final : public link::ServerTrustStore {
public:
    explicit SettingsTrustStore(std::shared_ptr<config::ServerTrustStore> store) : store_(std::move(store)) {}
    std::optional<link::Fingerprint> learned_server_fingerprint(std::string_view server) const override;
    void remember_server_fingerprint(std::string_view server, const link::Fingerprint& fp) override;

private:
    std::shared_ptr<config::ServerTrustStore> store_;
};

// What one server connection is made with under these relay settings.
std::shared_ptr<const link::ServerConfig> server_link_config(const RelaySettings& settings);

}  // namespace tovrick::config
