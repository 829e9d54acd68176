#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovrick::config {

// The whole file as UTF-8 text; nothing when it does not exist.
Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path);

// Writes the text to "config.toml.tmp", flushes it to the disk and renames it over
// the file, so readers see the old or the new file and never a part of one.
Result<void> write_config_atomic(const std::filesystem::path& path, std::string_view text);

// Appends the text whole through one append-mode open, creating the file when missing,
// so appends of several writers never interleave inside one text.
Result<void> append_whole(const std::filesystem::path& path, std::string_view text);

}  // namespace tovrick::config
