#pragma once

#include <string_view>

#include "config/toml_document.hpp"

namespace tovrick::config {

// Removes a root key with its own comment. When it was the first key, the file's
// header comment in front of it (up to the last blank line) moves to the next root
// key, or to the first table when no root key is left.
void remove_key_keeping_header(toml::Document& document, std::string_view key);

}  // namespace tovrick::config
