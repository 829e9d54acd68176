#pragma once

#include <string_view>

namespace tovrick::shell {

// The version this program declares for itself.
inline constexpr std::string_view kProgramVersion = "1.0.5";

}  // namespace tovrick::shell
