#include "config/relay_settings.hpp"

#include "base/trace.hpp"
#include "base/white_space.hpp"
#include "config/config_file.hpp"
#include "config/context_state.hpp"
#include "config/remove_key.hpp"
#include "config/settings.hpp"
#include "platform/host_description/host_description.hpp"
#include "proto/hex.hpp"

namespace tovrick::config {

namespace {

struct RelayState {
    std::shared_ptr<RelaySettingsWatch> watch = [] {
        const auto& s = cached_settings();
        return std::make_shared<RelaySettingsWatch>(build_relay_settings(s.server, s.server_fp, s.server_fallback));
    }();
};

std::string builtin_fingerprint() { return normalize_fingerprint(default_settings().server_fp).value_or("webpki"); }

}  // namespace

Result<std::string> normalize_fingerprint(std::string_view setting) {
    if (is_webpki_keyword(setting)) return "webpki";
    const auto bytes = parse_fingerprint(setting);
    if (!bytes) return std::unexpected(bytes.error());
    return *bytes ? proto::to_hex(**bytes) : std::string{};
}

std::shared_ptr<const RelaySettings> build_relay_settings(std::string_view server, std::string_view fingerprint,
                                                          std::string_view fallback) {
    const auto& host = platform::host_description();
    auto settings = std::make_shared<RelaySettings>();
    settings->server = server;
    settings->computer_name = host.computer_name;
    settings->os_description = host.os_description;
    if (const auto trimmed = trim_white_space(fallback); !trimmed.empty()) settings->fallback = std::string(trimmed);

    if (is_webpki_keyword(fingerprint)) {
        settings->trust = Webpki{};
    } else if (const auto bytes = parse_fingerprint(fingerprint); !bytes) {
        trace::error(log_target, "config.toml: invalid server_fp (" + bytes.error().text() + "), refusing to connect");
        settings->trust = FixedFingerprint{};
        settings->fallback.reset();
    } else if (*bytes) {
        settings->trust = FixedFingerprint{**bytes};
    } else {
        settings->trust = Remember{std::make_shared<ServerTrustStore>()};
    }
    return settings;
}

std::shared_ptr<RelaySettingsWatch> relay_settings_watch() { return context_state<RelayState>()->watch; }

void reload_relay_settings(const ServerChoice& choice) {
    relay_settings_watch()->modify([&](std::shared_ptr<const RelaySettings>& current) {
        if (current->server == choice.server && fingerprint_setting(current->trust) == choice.fingerprint) return false;
        trace::info(log_target, "relay server settings changed", {{"server", choice.server}, {"pinned", !choice.fingerprint.empty()}});
        const auto& s = cached_settings();
        const std::string_view fallback = choice.server == s.server ? std::string_view(s.server_fallback) : std::string_view{};
        current = build_relay_settings(choice.server, choice.fingerprint, fallback);
        return true;
    });
}

Result<void> save_server_config(const ServerChoice& choice) {
    const auto saved = update_config([&](toml::Document& document) -> Result<void> {
        if (choice.server == trim_white_space(builtin_server))
            remove_key_keeping_header(document, "server");
        else
            set_config_value(document, "server", choice.server, comment_provider("server"));
        if (choice.fingerprint == builtin_fingerprint())
            remove_key_keeping_header(document, "server_fp");
        else
            set_config_value(document, "server_fp", choice.fingerprint, comment_provider("server_fp"));
        return {};
    });
    if (!saved) return saved;
    reload_relay_settings(choice);
    return {};
}

nlohmann::ordered_json server_config_view() {
    const auto settings = relay_settings_watch()->get();
    nlohmann::ordered_json view;
    view["server"] = settings->server;
    view["fingerprint"] = fingerprint_setting(settings->trust);
    view["remembered"] = nullptr;
    if (const auto* remember = std::get_if<Remember>(&settings->trust))
        if (const auto fp = lookup_server_trust(*remember->store, settings->server)) view["remembered"] = proto::to_hex(*fp);
    view["defaultServer"] = trim_white_space(builtin_server);
    view["defaultFingerprint"] = builtin_fingerprint();
    return view;
}

}  // namespace tovrick::config
