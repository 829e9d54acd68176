#pragma once

#include <string_view>

namespace tovrick::link {

// The publicly trusted root authorities (Debian's ca-certificates Mozilla set) as PEM.
std::string_view builtin_roots_pem();

}  // namespace tovrick::link
