#pragma once

#include <string_view>

namespace tovrick::platform {

// Hands one finished line to the debugger output. Linux has no debugger output
// channel, so the line goes to standard error in a single write.
void output_debug_string(std::string_view line) noexcept;

}  // namespace tovrick::platform
