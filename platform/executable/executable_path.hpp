#pragma once

#include <filesystem>
#include <optional>

namespace tovrick::platform {

// The running executable's own path, or nothing when the system can't tell.
std::optional<std::filesystem::path> executable_path();

}  // namespace tovrick::platform
