#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "config/relay_settings.hpp"
#include "host/control_code_slot.hpp"
#include "host/ending/ending_state.hpp"
#include "host/host_gate.hpp"
#include "link/host/host_link.hpp"
#include "link/lanes/task_set.hpp"
#include "link/session/reconnect_backoff.hpp"

// The long-lived task that keeps the host registered under its control code.
namespace tovrick::host {

// What the host start runs on besides the settings; tests bring virtual time, their
// own relay settings and trust.
struct HostStartOptions {
    link::ConnectOptions connect;
    std::shared_ptr<config::RelaySettingsWatch> relay_settings;  // none: the process's
    std::function<std::shared_ptr<const link::ServerConfig>(const config::RelaySettings&)> server_config;  // none: the settings'
    std::shared_ptr<link::HostSessionRunner> sessions;  // none: the host's own (HostSessions)
    boost::asio::any_io_executor blocking;               // none: the host's blocking pool
};

// The link's callbacks for codes: remember, save when asked, publish.
class ControlCodeCallbacks {
public:
    ControlCodeCallbacks(std::shared_ptr<ControlCodeSlot> slot, link::HostStatusHandle status,
                         boost::asio::any_io_executor blocking)
        : slot_(std::move(slot)), status_(std::move(status)), blocking_(std::move(blocking)) {}

    boost::asio::awaitable<void> on_control_code(std::uint32_t code, const proto::Secret16& secret, bool persist);
    boost::asio::awaitable<void> forget_control_code();
    // Writes the code into config.toml on the blocking pool; a failure is logged.
    boost::asio::awaitable<void> persist_control_code(std::optional<link::SavedCode> saved);

private:
    std::shared_ptr<ControlCodeSlot> slot_;
    link::HostStatusHandle status_;
    boost::asio::any_io_executor blocking_;
};

using HostCommandSender = std::shared_ptr<link::HostCommandQueue>;

// Spawns the host start on `executor` (a strand): display recovery, then one
// generation of the link per relay settings record, each reconnecting with back-off.
link::TaskHandle spawn_host(boost::asio::any_io_executor executor, link::HostStatusHandle status,
                            std::shared_ptr<HostGate> gate, std::shared_ptr<ControlCodeSlot> slot,
                            HostCommandSender commands, HostStartOptions options = {});

struct HostStart {
    link::TaskHandle task;
    HostCommandSender commands;
    std::shared_ptr<HostGate> gate;
};

// Once per process: the identity gate, then the host start with its command queue.
HostStart start_host_gate(boost::asio::any_io_executor executor, link::HostStatusHandle status,
                          std::shared_ptr<ControlCodeSlot> slot, HostStartOptions options = {});

// At program exit: the host start ends, and the end of control takes no decision any
// more; with a remote control going on the screen is locked when the user asked for it.
void stop_host(const HostStart& host, EndingState& ending = ending_state());

}  // namespace tovrick::host
