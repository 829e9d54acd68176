#include "host/host_sessions.hpp"

#include "config/config_context.hpp"
#include "config/live_switches.hpp"
#include "host/session/system_session_driver.hpp"

namespace tovrick::host {
namespace {

link::HostSessionEnv session_env(link::HostHooks& hooks, link::SessionDriver& driver, link::HostDevices& devices,
                                 link::SessionAuditLog& audit) {
    return link::HostSessionEnv{
        &hooks,
        &driver,
        &devices,
        &audit,
        [] { return std::string(config::access_mode_name(config::cached_settings().access_mode)); },
        [] { return config::unattended_access_switch().get(); },
        [] { return std::chrono::system_clock::now(); },
    };
}

SystemDriverOptions driver_options(const HostGate& gate, InputInjection* input) {
    return {[] { return config::remote_terminal_switch().get(); }, gate.status(), input};
}

link::LinkSessionOptions on_pool(boost::asio::any_io_executor blocking) {
    link::LinkSessionOptions options;
    options.blocking = std::move(blocking);
    return options;
}

}  // namespace

HostSessions::HostSessions(std::shared_ptr<HostGate> gate, boost::asio::any_io_executor blocking,
                           InputInjection* input)
    : driver_(make_system_session_driver(driver_options(*gate, input))),
      hooks_(std::move(gate)),
      audit_(config::config_path()),
      runner_(session_env(hooks_, *driver_, devices_, audit_), on_pool(std::move(blocking))) {}

boost::asio::awaitable<void> HostSessions::run_host_session(link::IncomingSession session) {
    co_await runner_.run_host_session(std::move(session));
}

}  // namespace tovrick::host
