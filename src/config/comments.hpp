#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/settings.hpp"

namespace tovrick::config {

// The text of a fresh config.toml, with the built-in server filled in.
std::string comment_template(bool chinese);

// The comment a root key (or the [server_trust] table, under "server_trust") gets when
// the program adds it, ending with a line feed; nothing for keys the program never writes.
std::optional<std::string_view> key_comment(std::string_view key, bool chinese);

}  // namespace tovrick::config
