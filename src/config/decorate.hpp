#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/toml_document.hpp"

namespace tovrick::config {

// The fresh commented document in the interface language, with the known settings of
// `text` (when it parses) carried over: the way a deleted config.toml is rebuilt.
Result<toml::Document> decorate_config(const std::optional<std::string>& text);

// Writes [server_trust] with the server and the fingerprint as 64 lower-case hex digits.
void write_server_trust(toml::Document& document, std::string_view server, const std::array<std::uint8_t, 32>& fingerprint);

}  // namespace tovrick::config
