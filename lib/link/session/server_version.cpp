/*
 * Picks the protocol version shared with a server, or reports both versions.
 */
#include "link/session/server_version.hpp"

#include <algorithm>

namespace tovrick::link {

std::expected<std::uint16_t, ControllerError> negotiate_server_version(std::uint16_t version,
                                                                       std::optional<std::uint16_t> lowest) {
    const std::uint16_t negotiated = std::min(kProtocolVersion, version);
    const std::uint16_t server_lowest = std::min(lowest.value_or(version), version);
    // Version 12 with lowest 9 gives 10; version 12 without a lowest fails, as does version 9.
    if (negotiated < std::max(kProtocolVersion, server_lowest)) {
        return std::unexpected(ControllerError{ControllerErrorKind::Incompatible, {}, version, kProtocolVersion});
    }
    return negotiated;
}

}  // namespace tovrick::link
