#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "link/session/controller_error.hpp"

namespace tovrick::link {

// The protocol versions this side speaks: lowest and highest are the same.
inline constexpr std::uint16_t kProtocolVersion = 10;

// The negotiated version for a server hello's `version` and optional lowest version,
// or `incompatible` {server: version, client: 10} when the two ranges do not meet.
std::expected<std::uint16_t, ControllerError> negotiate_server_version(std::uint16_t version,
                                                                       std::optional<std::uint16_t> lowest);

}  // namespace tovrick::link
