#include "config/decorate.hpp"

#include "base/white_space.hpp"
#include "config/comments.hpp"
#include "config/config_context.hpp"
#include "config/config_file.hpp"
#include "config/settings.hpp"
#include "proto/hex.hpp"

namespace tovrick::config {

namespace {

const toml::KeyPath server_trust_table{"server_trust"};

// Carries the root keys the program knows, in the order they are written.
void carry_keys(toml::Document& d, const ::toml::table& u) {
    const auto put = [&](std::string_view key, const toml::Value& value) {
        set_config_value(d, key, value, comment_provider(key));
    };
    const auto text = [&](std::string_view key) -> std::optional<std::string> {
        if (const auto* s = u.get_as<std::string>(key)) return s->get();
        return std::nullopt;
    };
    const auto flag = [&](std::string_view key) {
        if (const auto* b = u.get_as<bool>(key)) put(key, b->get());
    };
    const auto trimmed_text = [&](std::string_view key) {
        if (const auto s = text(key); s && !trim_white_space(*s).empty()) put(key, trim_white_space(*s));
    };

    trimmed_text("server");
    if (const auto fp = text("server_fp")) put("server_fp", *fp);
    flag("autostart");
    if (const auto s = text("language"))
        if (const auto language = parse_language(*s)) put("language", written_form(*language));
    if (const auto s = text("theme"))
        if (const auto theme = parse_theme(*s)) put("theme", written_form(*theme));
    trimmed_text("client_profile");
    trimmed_text("auth_session");
    for (const auto* key : {"unattended_access", "lock_on_end", "remote_terminal", "prevent_sleep", "pause_awdl"}) flag(key);
    if (const auto s = text("update_channel")) {
        const auto channel = trim_white_space(*s);
        if (channel == "stable" || channel == "prerelease") put("update_channel", channel);
    }
    flag("check_updates");
}

void carry_server_trust(toml::Document& d, const ::toml::table& u) {
    const auto* trust = u.get_as<::toml::table>("server_trust");
    if (!trust) return;
    const auto* server = trust->get_as<std::string>("server");
    const auto* fp = trust->get_as<std::string>("fp");
    if (!server || !fp) return;
    if (const auto bytes = parse_fingerprint(fp->get()); bytes && *bytes) write_server_trust(d, server->get(), **bytes);
}

}  // namespace

Result<toml::Document> decorate_config(const std::optional<std::string>& text) {
    const bool chinese = context()->comment_language() == Language::zh;
    auto d = toml::Document::parse(comment_template(chinese));
    if (!d) return fail("Bug: the configuration template isn't valid TOML", d.error());
    if (!text) return d;
    const auto parsed = toml::Document::parse(*text);
    if (!parsed) return d;
    const auto values = parsed->values();
    if (!values) return d;
    const ::toml::table& u = *values;

    carry_keys(*d, u);
    if (const auto* code = u.get("code"); code && code->is_table()) d->copy_table_keys(*parsed, "code", {"code"});
    carry_server_trust(*d, u);
    for (const auto* key : {"host", "controller"})
        if (const auto* node = u.get(key); node && node->is_table()) d->copy_subtree(*parsed, key);
    for (const auto* key : {"paired", "device"})
        if (const auto* node = u.get(key); node && node->is_array_of_tables()) d->copy_subtree(*parsed, key);
    return d;
}

void write_server_trust(toml::Document& document, std::string_view server, const std::array<std::uint8_t, 32>& fingerprint) {
    if (!document.root_contains("server_trust")) {
        const bool chinese = context()->comment_language() == Language::zh;
        std::string prefix = "\n";
        prefix += key_comment("server_trust", chinese).value_or("");
        document.insert_table(server_trust_table, prefix);
    } else if (!document.has_table(server_trust_table)) {
        document.remove_table(server_trust_table);
        document.insert_table(server_trust_table);
    }
    document.set(server_trust_table, "server", server);
    document.set(server_trust_table, "fp", proto::to_hex(fingerprint));
}

}  // namespace tovrick::config
