/*
 * Gives a terminal session a request that keeps the system awake, then queues its greeting. The
 * holder clears and closes the request when it is replaced or destroyed.
 */
#include "host/power/terminal_awake.hpp"

#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "link/host/session/host_send.hpp"
#include "shell/program_version.hpp"

namespace tovrick::host {

using platform::PowerRequestType;

TerminalAwake& TerminalAwake::operator=(TerminalAwake&& other) noexcept {
    if (this != &other) {
        // The current request is cleared before its pointer is overwritten.
        release();
        request_ = std::move(other.request_);
    }
    return *this;
}

TerminalAwake::~TerminalAwake() { release(); }

void TerminalAwake::release() noexcept {
    // Empty after a move or a failed creation, so there is nothing to clear.
    if (!request_) return;
    request_->clear(PowerRequestType::system_required);
    request_.reset();
}

Result<void> terminal_keep_awake(TerminalAwake& held, platform::PowerRequests& power, std::uint64_t session_id,
                                 const link::SessionQueueHandle& queue, const HostOsInfo& os) {
    // The new request is set up before the assignment releases the old one, leaving no gap between
    // them. If creation fails, the old one is still released and `held` ends up empty.
    TerminalAwake fresh;
    if (auto created = power.create_request(kTerminalRequestReason); !created) {
        trace::warn(log_target, "can't create a power request: " + created.error().text());
    } else {
        if (auto set = (*created)->set(PowerRequestType::system_required); !set)
            trace::warn(log_target, "can't keep the computer awake: " + set.error().text());
        fresh.request_ = std::move(*created);
    }
    held = std::move(fresh);

    trace::info(log_target, "terminal session starting", {{"session_id", session_id}});
    proto::HostHello hello;
    hello.hostname = os.computer_name;
    hello.os = os.os_description;
    hello.version = std::string(shell::kProgramVersion);
    // A refused greeting returns an error, but `held` keeps its request.
    if (auto sent = link::send_host_msg(queue, proto::host_msg::Hello{std::move(hello)}); !sent)
        return std::unexpected(link::to_error(sent.error()));
    return {};
}

}  // namespace tovrick::host
