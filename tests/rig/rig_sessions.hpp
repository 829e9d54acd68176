#pragma once

// The host's sessions in the rig: admitted through the identity gate, driven by the
// system session driver on the X display with the rig's input service, and audited
// to "session-audit.jsonl" beside config.toml.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "host/gate_hooks.hpp"
#include "host/host_sessions.hpp"
#include "host/session_audit_file.hpp"
#include "host/session/session_devices.hpp"
#include "link/host/session/link_session_runner.hpp"

namespace tovrick::rig {

class RigSessions final : public link::HostSessionRunner {
public:
    // `input` outlives the sessions; `executor` runs the driver's timers.
    RigSessions(std::shared_ptr<host::HostGate> gate, boost::asio::any_io_executor executor,
                boost::asio::any_io_executor blocking, host::InputInjection& input);

    boost::asio::awaitable<void> run_host_session(link::IncomingSession session) override;

private:
    host::GateHooks hooks_;
    std::shared_ptr<link::SessionDriver> driver_;
    host::NoHostDevices devices_;
    host::SessionAuditFile audit_;
    link::LinkSessionRunner runner_;
};

}  // namespace tovrick::rig
