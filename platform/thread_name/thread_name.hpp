#pragma once

#include <string_view>

namespace tovrick::platform {

// Names the calling thread for debuggers and system tools (at most 15 bytes on Linux).
void name_current_thread(std::string_view name) noexcept;

}  // namespace tovrick::platform
