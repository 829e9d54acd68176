#pragma once

#include <array>
#include <string_view>

namespace tovrick::console {

// The origins under which the application's own web views serve the embedded
// interface: its custom scheme, and plain and secure http on its local host name.
// The console server admits these and no other.
inline constexpr std::array<std::string_view, 3> kWebViewOrigins{
    "tovrick://app",
    "http://app.tovrick.localhost",
    "https://app.tovrick.localhost",
};

}  // namespace tovrick::console
