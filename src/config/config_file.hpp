#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/config_context.hpp"
#include "config/settings.hpp"
#include "config/toml_document.hpp"

namespace tovrick::config {

// Gives a key's comment text (ending with a line feed) when the key is added.
using CommentProvider = std::function<std::string()>;
// The provider of a root key's own comment in the interface language.
CommentProvider comment_provider(std::string_view key);

// Reads config.toml into the record; never fails: problems give the defaults.
Settings load_settings(const std::optional<std::filesystem::path>& path);
Settings load_settings();

// The values of config.toml as it is now; nothing when it is missing, unreadable or
// not valid TOML.
std::optional<::toml::table> read_config_values();

// At start: remembers a valid file, or creates a missing one.
Result<void> load_or_create_config();

// The update procedure every writer of config.toml runs: under the settings lock,
// unless frozen, read (or rebuild) the document, apply `change`, write it back.
using DocumentChange = std::function<Result<void>(toml::Document&)>;
Result<void> update_config(const DocumentChange& change);

// Sets one root key. An existing key keeps its place and prefix; a new one is added
// after the plain keys with a blank line and its comment, the file's header comment
// staying on top.
void set_config_value(toml::Document& document, std::string_view key, const toml::Value& value,
                      const CommentProvider& comment);

// Under the settings lock and the lock between processes, unless frozen: reads the
// file (rebuilding it when missing; an unparseable file is an error and stays
// untouched), applies `change` when there is one, writes the document back and
// remembers its text as the last saved one. False when frozen.
Result<bool> rewrite_config(Context& context, const std::filesystem::path& path, const DocumentChange& change);

}  // namespace tovrick::config
