#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "host/gate_hooks.hpp"
#include "host/session/session_devices.hpp"
#include "host/session_audit_file.hpp"
#include "link/host/session/link_session_runner.hpp"

namespace tovrick::host {

// Process-wide devices a session ends with; this build has no virtual display device,
// virtual gamepads or virtual microphone, so there is nothing to start or unplug.
class NoHostDevices final : public link::HostDevices {
public:
    void add_display_session(std::uint64_t) override {}
    std::size_t unplug_gamepads_of(std::uint64_t, const link::ControllerKey&) override { return 0; }
    void unplug_mic_of(std::uint64_t) override {}
};

// The host's sessions: each controller the server announces is admitted through the
// identity gate, driven, taken down and written to "session-audit.jsonl" beside
// config.toml.
class HostSessions final : public link::HostSessionRunner {
public:
    // `blocking` runs the sessions' blocking work; `input`, if given, injects the
    // controllers' input and outlives the sessions.
    HostSessions(std::shared_ptr<HostGate> gate, boost::asio::any_io_executor blocking,
                 InputInjection* input = nullptr);
    HostSessions(const HostSessions&) = delete;
    HostSessions& operator=(const HostSessions&) = delete;

    boost::asio::awaitable<void> run_host_session(link::IncomingSession session) override;

private:
    std::shared_ptr<link::SessionDriver> driver_;
    GateHooks hooks_;
    NoHostDevices devices_;
    SessionAuditFile audit_;
    link::LinkSessionRunner runner_;
};

}  // namespace tovrick::host
