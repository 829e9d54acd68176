#include "config/ui_writers.hpp"

#include <initializer_list>
#include <utility>

#include "config/config_file.hpp"

namespace tovrick::config {

namespace {

Result<void> save_root_values(std::initializer_list<std::pair<std::string_view, toml::Value>> values) {
    return update_config([&](toml::Document& document) -> Result<void> {
        for (const auto& [key, value] : values) set_config_value(document, key, value, comment_provider(key));
        return {};
    });
}

}  // namespace

Result<void> save_theme(Theme theme) { return save_root_values({{"theme", written_form(theme)}}); }

Result<void> save_language(Language language) { return save_root_values({{"language", written_form(language)}}); }

Result<void> save_autostart(bool on) { return save_root_values({{"autostart", on}}); }

Result<void> save_switch(std::string_view key, bool on) { return save_root_values({{key, on}}); }

Result<void> save_update_settings(UpdateChannel channel, bool check) {
    return save_root_values({{"update_channel", written_form(channel)}, {"check_updates", check}});
}

}  // namespace tovrick::config
