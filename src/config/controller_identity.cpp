#include "config/controller_identity.hpp"

#include "base/white_space.hpp"
#include "config/config_file.hpp"
#include "config/secret.hpp"
#include "config/settings.hpp"
#include "config/standard_table.hpp"

namespace tovrick::config {

namespace {

const toml::KeyPath controller_path{"controller"};
constexpr std::size_t max_keys = 32;
constexpr std::size_t max_key_text = 1024;

std::string controller_comment() {
    return context()->comment_language() == Language::zh
               ? "\n# 控制台的端到端加密身份（加密保存，Windows 上每个账户一把）。配对过的电脑靠它认出这个控制台；删掉了就要重新配对\n"
               : "\n# The console's end-to-end encryption identity (stored encrypted, one per account on Windows). Paired "
                 "computers recognize this console by it; delete it and you'll have to pair again\n";
}

// The elements of an array the editor can write back; anything else in it is dropped.
std::optional<toml::Value> element(const ::toml::node& node) {
    if (const auto* s = node.as_string()) return toml::Value(s->get());
    if (const auto* i = node.as_integer()) return toml::Value(i->get());
    if (const auto* b = node.as_boolean()) return toml::Value(b->get());
    return std::nullopt;
}

}  // namespace

Result<void> save_controller_identity(std::string_view stored) {
    const auto text = trim_white_space(stored);
    if (text.empty() || text.size() > max_key_text || text.find_first_of("\r\n") != std::string_view::npos)
        return fail("invalid controller key");
    return update_config([&](toml::Document& document) -> Result<void> {
        if (auto table = ensure_standard_table(document, "controller", controller_comment()); !table) return table;
        const auto values = document.values();
        if (!values) return std::unexpected(values.error());
        toml::Array keys;
        const auto* old = values->get().at_path("controller.keys").as_array();
        if (old) {
            for (const auto& node : *old) {
                if (const auto* s = node.as_string(); s && s->get() == text) return {};  // already there, untouched
                if (auto value = element(node)) keys.push_back(std::move(*value));
            }
        }
        // Appended in place, the array keeps its layout and everything in it; only a full
        // list is written anew, without its oldest keys.
        const toml::Value added{std::string(text)};
        if (old && old->size() < max_keys && document.append_to_array(controller_path, "keys", added)) return {};
        keys.push_back(added);
        if (keys.size() > max_keys) keys.erase(keys.begin(), keys.end() - max_keys);
        document.set(controller_path, "keys", keys);
        return {};
    });
}

std::optional<SecretBytes> read_console_identity(const ::toml::table& root) {
    const auto* keys = root.at_path("controller.keys").as_array();
    if (!keys) return std::nullopt;
    for (const auto& node : *keys) {
        const auto* text = node.as_string();
        if (!text) continue;
        if (auto key = unprotect_secret_b64(text->get(), SecretPurpose::ConsoleIdentity); key && key->size() == 32)
            return std::move(*key);
    }
    return std::nullopt;
}

std::optional<SecretBytes> load_console_identity() {
    const auto root = read_config_values();
    if (!root) return std::nullopt;
    return read_console_identity(*root);
}

}  // namespace tovrick::config
