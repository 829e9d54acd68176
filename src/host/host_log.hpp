#pragma once

#include <string_view>

namespace tovrick::host {

// Log target of the host's start, status and settings.
inline constexpr std::string_view log_target = "tovrick::host";

}  // namespace tovrick::host
