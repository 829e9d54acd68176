#include "rig/rig_sessions.hpp"

#include "config/config_context.hpp"
#include "config/live_switches.hpp"
#include "host/session/system_session_driver.hpp"

namespace tovrick::rig {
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

}  // namespace

RigSessions::RigSessions(std::shared_ptr<host::HostGate> gate, boost::asio::any_io_executor executor,
                         boost::asio::any_io_executor blocking, host::InputInjection& input)
    : hooks_(std::move(gate)),
      driver_(host::make_system_session_driver(std::move(executor), host::SystemDriverOptions{{}, &input})),
      audit_(config::config_path()),
      runner_(session_env(hooks_, *driver_, devices_, audit_), link::LinkSessionOptions{std::move(blocking), {}, {}}) {}

boost::asio::awaitable<void> RigSessions::run_host_session(link::IncomingSession session) {
    co_await runner_.run_host_session(std::move(session));
}

}  // namespace tovrick::rig
