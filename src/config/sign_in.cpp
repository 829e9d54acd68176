#include "config/sign_in.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "config/config_file.hpp"
#include "config/context_state.hpp"
#include "config/remove_key.hpp"
#include "config/secret.hpp"

namespace tovrick::config {

namespace {

constexpr std::size_t display_name_limit = 160;
constexpr std::size_t auth_name_limit = 64;

std::optional<std::string> trimmed(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto t = trim_white_space(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::string> saved_session() {
    const auto& stored = cached_settings().auth_session;
    if (!stored) return std::nullopt;
    return trimmed(read_auth_session(*stored));
}

struct SignInState {
    std::mutex mutex;
    std::optional<std::string> session = saved_session();
    std::shared_ptr<DisplayNameWatch> display_name = std::make_shared<DisplayNameWatch>(auth_display_name(session));
};

Result<void> store_root_text(std::string_view key, const std::optional<std::string>& text) {
    return update_config([&](toml::Document& document) -> Result<void> {
        if (text)
            set_config_value(document, key, *text, comment_provider(key));
        else
            remove_key_keeping_header(document, key);
        return {};
    });
}

}  // namespace

std::optional<std::string> auth_display_name(const std::optional<std::string>& session) {
    if (!session) return std::nullopt;
    const auto json = nlohmann::json::parse(*session, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto string_member = [](const nlohmann::json& object, const char* key) -> const std::string* {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
    };
    const std::string* name = nullptr;
    if (const auto account = json.find("account"); account != json.end() && account->is_object())
        name = string_member(*account, "displayName");
    if (!name) name = string_member(json, "displayName");
    if (!name) return std::nullopt;
    const auto text = trim_white_space(*name);
    if (text.empty()) return std::nullopt;
    return std::string(first_characters(text, auth_name_limit));
}

std::shared_ptr<DisplayNameWatch> display_name_watch() { return context_state<SignInState>()->display_name; }

void set_display_name(std::optional<std::string_view> name) {
    auto value = trimmed(name);
    if (value) value = std::string(first_characters(*value, display_name_limit));
    display_name_watch()->set(std::move(value));
}

std::string read_auth_session(std::string_view stored) {
    const auto plain = unprotect_secret_b64(stored, SecretPurpose::AuthSession);
    if (!plain) return std::string(stored);
    std::string text(plain->bytes().begin(), plain->bytes().end());
    if (!is_valid_utf8(text)) return std::string(stored);
    return text;
}

void publish_auth_display_name(std::optional<std::string_view> session) {
    auto text = trimmed(session);
    set_display_name(auth_display_name(text));
    const auto state = context_state<SignInState>();
    std::lock_guard lock(state->mutex);
    state->session = std::move(text);
}

Result<void> save_auth_session(std::optional<std::string_view> session) {
    publish_auth_display_name(session);
    const auto text = trimmed(session);
    if (!text) return store_auth_session(std::nullopt);
    const auto plain = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    const auto stored = protect_secret_b64(plain, SecretPurpose::AuthSession);
    if (!stored) return std::unexpected(stored.error());
    return store_auth_session(*stored);
}

Result<void> store_auth_session(std::optional<std::string_view> stored) {
    return store_root_text("auth_session", stored ? std::optional<std::string>(*stored) : std::nullopt);
}

std::optional<std::string> load_auth_session() {
    const auto state = context_state<SignInState>();
    std::lock_guard lock(state->mutex);
    return state->session;
}

Result<void> save_client_profile(std::optional<std::string_view> profile) { return store_root_text("client_profile", trimmed(profile)); }

std::optional<std::string> load_client_profile() { return cached_settings().client_profile; }

}  // namespace tovrick::config
