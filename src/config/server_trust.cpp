#include "config/server_trust.hpp"

#include "base/trace.hpp"
#include "base/white_space.hpp"
#include "config/config_file.hpp"
#include "config/config_io.hpp"
#include "config/decorate.hpp"
#include "config/settings.hpp"
#include "proto/hex.hpp"

namespace tovrick::config {

namespace {

// The pair of [server_trust] in config.toml, read without the settings lock.
std::optional<std::pair<std::string, Fingerprint>> saved_server_trust() {
    const auto path = config_path();
    if (!path) return std::nullopt;
    const auto text = read_config_text(*path);
    if (!text || !*text) return std::nullopt;
    const auto root = toml::parse_values(**text);
    if (!root) return std::nullopt;
    const auto* table = root->get_as<::toml::table>("server_trust");
    if (!table) return std::nullopt;
    const auto* server = table->get_as<std::string>("server");
    const auto* fp = table->get_as<std::string>("fp");
    if (!server || !fp) return std::nullopt;
    const auto bytes = parse_fingerprint(fp->get());
    if (!bytes || !*bytes) return std::nullopt;
    return std::pair{std::string(trim_white_space(server->get())), **bytes};
}

}  // namespace

std::optional<Fingerprint> ServerTrustStore::learned_server_fingerprint(std::string_view server) const {
    std::lock_guard lock(mutex_);
    if (remembered_ && remembered_->first == server) return remembered_->second;
    return std::nullopt;
}

void ServerTrustStore::remember_server_fingerprint(std::string_view server, const Fingerprint& fingerprint) {
    std::lock_guard lock(mutex_);
    remembered_.emplace(std::string(server), fingerprint);
}

std::string fingerprint_setting(const ServerTrust& trust) {
    if (const auto* fixed = std::get_if<FixedFingerprint>(&trust)) return proto::to_hex(fixed->pin);
    if (std::holds_alternative<Webpki>(trust)) return "webpki";
    return "";
}

std::optional<Fingerprint> lookup_server_trust(ServerTrustStore& store, std::string_view server) {
    if (const auto saved = saved_server_trust(); saved && saved->first == server) {
        store.remember_server_fingerprint(server, saved->second);
        return saved->second;
    }
    return store.learned_server_fingerprint(server);
}

void store_server_trust(ServerTrustStore& store, std::string_view server, const Fingerprint& fingerprint) {
    store.remember_server_fingerprint(server, fingerprint);
    const auto saved = update_config([&](toml::Document& document) -> Result<void> {
        write_server_trust(document, server, fingerprint);
        return {};
    });
    if (!saved)
        trace::info(log_target, "can't save the server certificate fingerprint (" + saved.error().text() + "), keeping it in memory");
}

bool trust_on_first_use(ServerTrustStore& store, std::string_view server, const Fingerprint& certificate) {
    if (const auto known = lookup_server_trust(store, server)) return *known == certificate;
    store_server_trust(store, server, certificate);
    return true;
}

}  // namespace tovrick::config
