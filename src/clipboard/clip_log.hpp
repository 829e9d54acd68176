#pragma once

#include <string_view>

namespace tovrick::clipboard {

// Log target of the host's clipboard watcher, reader and writer.
inline constexpr std::string_view clip_log = "tovrick_lib::clipboard";

}  // namespace tovrick::clipboard
