#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/toml_document.hpp"

namespace tovrick::config {

// Makes sure the root key `name` is a [name] table the editor can change: adds it with
// `new_prefix` when it is missing, and rewrites an inline table or dotted keys as one.
// Anything that is no table fails with "`{name}` in config.toml must be a table".
Result<void> ensure_standard_table(toml::Document& document, std::string_view name, const std::string& new_prefix);

}  // namespace tovrick::config
