#include "config/settings.hpp"

#include <fmt/format.h>

#include "base/trace.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "config/debug_text.hpp"

namespace tovrick::config {

std::string_view access_mode_name(AccessMode mode) {
    switch (mode) {
        case AccessMode::assisted: return "assisted";
        case AccessMode::unattended: return "unattended";
        case AccessMode::hybrid: break;
    }
    return "hybrid";
}

Settings default_settings() {
    Settings s;
    s.server = builtin_server;
    s.server_fp = "webpki";
    s.server_fallback = builtin_server_fallback;
    return s;
}

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::uint8_t hex_digit_value(char c) {
    if (c <= '9') return static_cast<std::uint8_t>(c - '0');
    return static_cast<std::uint8_t>((c | 0x20) - 'a' + 10);
}

std::optional<AccessMode> parse_access_mode(std::string_view text) {
    const auto lower = ascii_lower(trim_white_space(text));
    if (lower == "hybrid") return AccessMode::hybrid;
    if (lower == "assisted") return AccessMode::assisted;
    if (lower == "unattended") return AccessMode::unattended;
    return std::nullopt;
}

std::optional<UpdateChannel> parse_update_channel(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    if (trimmed == "stable") return UpdateChannel::stable;
    if (trimmed == "prerelease") return UpdateChannel::prerelease;
    return std::nullopt;
}

void warn_unknown(std::string_view key, std::string_view raw, std::string_view outcome) {
    trace::warn(log_target, fmt::format("config.toml: unknown {} {}, {}", key, debug_quoted(raw), outcome));
}

// Reads a root key of one TOML type; any other type is ignored.
template <class T>
std::optional<T> read(const ::toml::table& root, std::string_view key) {
    const auto* node = root.get(key);
    if (!node) return std::nullopt;
    if (const auto* v = node->as<T>()) return v->get();
    return std::nullopt;
}

std::optional<std::string> read_trimmed(const ::toml::table& root, std::string_view key) {
    auto s = read<std::string>(root, key);
    if (!s) return std::nullopt;
    return std::string(trim_white_space(*s));
}

// An optional text: absent when missing or empty after trimming.
std::optional<std::string> read_optional_text(const ::toml::table& root, std::string_view key) {
    auto s = read_trimmed(root, key);
    if (s && s->empty()) return std::nullopt;
    return s;
}

std::optional<ControlCode> read_code(const ::toml::table& root) {
    const auto* table = root.get_as<::toml::table>("code");
    if (!table) return std::nullopt;
    const auto* code = table->get_as<std::int64_t>("code");
    const auto* secret = table->get_as<std::string>("secret");
    if (!code || !secret) return std::nullopt;
    return ControlCode{code->get(), secret->get()};
}

}  // namespace

std::optional<Language> parse_language(std::string_view text) {
    const auto t = trim_white_space(text);
    if (t == "zh") return Language::zh;
    if (t == "en") return Language::en;
    if (t == "pt" || t == "pt-BR" || t == "pt-br" || t == "pt_BR") return Language::pt_br;
    return std::nullopt;
}

std::optional<Theme> parse_theme(std::string_view text) {
    const auto t = ascii_lower(trim_white_space(text));
    if (t == "system" || t == "auto") return Theme::system;
    if (t == "light") return Theme::light;
    if (t == "dark") return Theme::dark;
    return std::nullopt;
}

bool is_webpki_keyword(std::string_view text) {
    const auto t = ascii_lower(trim_white_space(text));
    return t == "webpki" || t == "ca";
}

Result<std::optional<std::array<std::uint8_t, 32>>> parse_fingerprint(std::string_view text) {
    std::string digits;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (is_hex_digit(c)) {
            digits += c;
        } else if (c != ':' && c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') {
            const auto len = std::max<std::size_t>(utf8_sequence_length(text.substr(i)), 1);
            return fail(fmt::format("the server certificate fingerprint contains {}: expected 64 hex digits",
                                    debug_char(text.substr(i, len))));
        }
        ++i;
    }
    if (digits.empty()) return std::nullopt;
    if (digits.size() != 64)
        return fail(fmt::format("the server certificate fingerprint must be 64 hex digits, got {}", digits.size()));
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(hex_digit_value(digits[2 * i]) << 4 | hex_digit_value(digits[2 * i + 1]));
    return bytes;
}

bool is_builtin_server(std::string_view server) {
    return server.starts_with(builtin_server_host) || server.starts_with(builtin_server_alt_host);
}

std::string_view written_form(Language language) {
    switch (language) {
        case Language::zh: return "zh";
        case Language::en: return "en";
        case Language::pt_br: return "pt-BR";
    }
    return "en";
}

std::string_view written_form(Theme theme) {
    switch (theme) {
        case Theme::system: return "system";
        case Theme::light: return "light";
        case Theme::dark: return "dark";
    }
    return "system";
}

std::string_view written_form(UpdateChannel channel) {
    return channel == UpdateChannel::prerelease ? "prerelease" : "stable";
}

Settings settings_from(const ::toml::table& root) {
    Settings s = default_settings();
    if (auto v = read_trimmed(root, "server"); v && !v->empty()) s.server = *v;
    if (auto v = read_trimmed(root, "server_fp"); v && (!v->empty() || !is_builtin_server(s.server))) s.server_fp = *v;
    if (auto v = read_trimmed(root, "server_fallback")) s.server_fallback = *v;
    if (auto v = read<std::string>(root, "access_mode")) {
        if (auto mode = parse_access_mode(*v)) s.access_mode = *mode;
        else warn_unknown("access_mode", *v, "using hybrid");
    }
    if (auto v = read<bool>(root, "autostart")) s.autostart = *v;
    if (auto v = read<bool>(root, "privacy_mode")) s.privacy_mode = *v;
    s.client_profile = read_optional_text(root, "client_profile");
    s.auth_session = read_optional_text(root, "auth_session");
    if (auto v = read<bool>(root, "unattended_access")) s.unattended_access = *v;
    if (auto v = read<bool>(root, "lock_on_end")) s.lock_on_end = *v;
    if (auto v = read<bool>(root, "remote_terminal")) s.remote_terminal = *v;
    s.terminal_shell = read_optional_text(root, "terminal_shell");
    if (auto v = read<bool>(root, "prevent_sleep")) s.prevent_sleep = *v;
    if (auto v = read<bool>(root, "pause_awdl")) s.pause_awdl = *v;
    if (auto v = read<std::string>(root, "update_channel")) {
        if (auto channel = parse_update_channel(*v)) s.update_channel = *channel;
        else warn_unknown("update_channel", *v, "using the stable channel");
    }
    if (auto v = read<bool>(root, "check_updates")) s.check_updates = *v;
    if (auto v = read<std::string>(root, "language")) {
        s.language = parse_language(*v);
        if (!s.language) warn_unknown("language", *v, "following the system language");
    }
    if (auto v = read<std::string>(root, "theme")) {
        if (auto theme = parse_theme(*v)) s.theme = *theme;
        else warn_unknown("theme", *v, "following the system");
    }
    s.code = read_code(root);
    return s;
}

}  // namespace tovrick::config
