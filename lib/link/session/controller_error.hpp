#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrick::link {

// The controller's error kinds that the server connection and its callers produce.
enum class ControllerErrorKind : std::uint8_t {
    ServerUnreachable,
    CertMismatch,
    Incompatible,
    ServerLost,
    CodeNotFound,
    RateLimited,
    HostBusy,
    HostOffline,
    Kicked,
    Failed,
};

struct ControllerError {
    ControllerErrorKind kind = ControllerErrorKind::Failed;
    std::string detail;          // ServerUnreachable, ServerLost, Failed
    std::uint16_t server = 0;    // Incompatible
    std::uint16_t client = 0;    // Incompatible

    // The JSON tag under which the interface knows the kind ("serverUnreachable").
    std::string_view tag() const noexcept;
    // The user-facing text.
    std::string text() const;

    bool operator==(const ControllerError&) const = default;
};

// The error for a refused connection request, by the server's reason number.
ControllerError refusal_to_error(std::uint32_t reason);

}  // namespace tovrick::link
