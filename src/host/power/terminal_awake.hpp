#pragma once

// A terminal session's own power request, which keeps the computer awake and lets the
// display turn off; taking it is when the session greets its controller.

#include <cstdint>
#include <memory>

#include "base/error.hpp"
#include "host/host_os_info.hpp"
#include "link/queue/session_queue.hpp"
#include "platform/power_request/power_request.hpp"

namespace tovrick::host {

inline constexpr std::string_view kTerminalRequestReason = "Tovrick: a remote terminal is open";

// Held by the terminal session's state; cleared and closed with it.
class TerminalAwake {
public:
    TerminalAwake() = default;
    TerminalAwake(TerminalAwake&&) noexcept = default;
    TerminalAwake& operator=(TerminalAwake&& other) noexcept;
    ~TerminalAwake();

    explicit operator bool() const noexcept { return request_ != nullptr; }

private:
    friend Result<void> terminal_keep_awake(TerminalAwake&, platform::PowerRequests&, std::uint64_t,
                                            const link::SessionQueueHandle&, const HostOsInfo&);
    void release() noexcept;
    std::unique_ptr<platform::PowerRequest> request_;
};

// Replaces the session's earlier request, then queues its `Hello` (no displays); the
// queue's refusal is the error. Power failures are only logged.
Result<void> terminal_keep_awake(TerminalAwake& held, platform::PowerRequests& power, std::uint64_t session_id,
                                 const link::SessionQueueHandle& queue, const HostOsInfo& os);

}  // namespace tovrick::host
