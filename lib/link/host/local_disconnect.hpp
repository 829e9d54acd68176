#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/watch.hpp"

namespace tovrick::link {

enum class HostCommand : std::uint8_t { KickAll = 0, NewCode = 1 };
std::string_view debug_name(HostCommand command);

// The last command of the local user; a session remembers the version it started at.
using LocalDisconnect = Watch<std::optional<HostCommand>>;

}  // namespace tovrick::link
