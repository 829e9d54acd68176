#include "host/host_sessions.hpp"

#include "config/config_context.hpp"
#include "config/live_switches.hpp"
#include "host/host_os_info.hpp"
#include "host/session/session_start.hpp"

namespace tovrick::host {
namespace {

proto::HostHello greeting() {
    const HostOsInfo& os = host_os_info_once();
    proto::HostHello hello;
    hello.hostname = os.computer_name;
    hello.os = os.os_description;
    hello.version = std::string(kHostVersion);
    return hello;
}

std::unique_ptr<link::SessionDriver> session_driver() { return std::make_unique<link::GreetingDriver>(greeting()); }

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

HostSessions::HostSessions(std::shared_ptr<HostGate> gate, boost::asio::any_io_executor blocking)
    : hooks_(std::move(gate)),
      driver_(session_driver()),
      audit_(config::config_path()),
      runner_(session_env(hooks_, *driver_, devices_, audit_), link::LinkSessionOptions{std::move(blocking), {}, {}}) {}

boost::asio::awaitable<void> HostSessions::run_host_session(link::IncomingSession session) {
    co_await runner_.run_host_session(std::move(session));
}

}  // namespace tovrick::host
