// A host capturing an X display, registered at a relay, and a controller behind the
// console server, in one process: what end-to-end tests drive from outside through
// the console WebSocket, as the web interface's console worker will.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/trace.hpp"
#include "config/config_context.hpp"
#include "config/live_switches.hpp"
#include "config/relay_settings.hpp"
#include "console/console_origins.hpp"
#include "console/controller_engine_maker.hpp"
#include "host/host_gate_start.hpp"
#include "host/host_sessions.hpp"
#include "host/host_start.hpp"
#include "host/capture/process_capture.hpp"
#include "logging/logging_setup.hpp"
#include "rig/consent_control.hpp"
#include "rig/recording_input.hpp"
#include "shell/app_state.hpp"
#include "shell/console_service.hpp"

namespace {

namespace asio = boost::asio;
using namespace tovrick;

constexpr const char* kUsage =
    "usage: tovrick-session-rig --relay ADDRESS --fingerprint HEX --display :N --config DIR\n"
    "                           [--unattended on|off] [--origin ORIGIN] [--input-log FILE]\n"
    "\n"
    "Starts a host capturing the X display, registered at the relay, and a controller\n"
    "behind the console server, then prints one line each:\n"
    "  control-code N\n"
    "  pairing-code CODE\n"
    "  console-url ws://127.0.0.1:PORT/TOKEN\n"
    "  console-origin ORIGIN\n"
    "and runs until SIGINT or SIGTERM. While sessions wait for the local user it prints\n"
    "  consent-requests [...]\n"
    "with the pending requests as the consent popup shows them, on every change, and\n"
    "takes the popup's actions on stdin, a JSON object a line:\n"
    "  {\"action\": \"respondConsent\", \"sessionId\": N, \"accept\": true, \"permissions\": {\"input\": true}}\n"
    "  {\"action\": \"sendConsentChat\", \"sessionId\": N, \"text\": \"...\"}\n"
    "answering each with \"action-ok NAME\" or \"action-failed REASON\".\n"
    "\n"
    "  --relay ADDRESS     HOST:PORT for QUIC first, or wss://HOST:PORT/ for WebSocket only\n"
    "  --fingerprint HEX   the relay certificate's SHA-256, as tovrick-relay prints it\n"
    "  --display :N        the X display the host captures\n"
    "  --config DIR        where config.toml, the identities and session-audit.jsonl live\n"
    "  --unattended on|off unattended access (default: on)\n"
    "  --origin ORIGIN     the origin the console presents; one of the web views' own\n"
    "                      (default: tovrick://app)\n"
    "  --input-log FILE    where the host's input service writes each event it receives\n"
    "                      (default: input-events.log in --config)\n";

struct Options {
    std::string relay;
    std::string fingerprint;
    std::string display;
    std::filesystem::path config;
    bool unattended = true;
    std::string origin{console::kWebViewOrigins[0]};
    std::filesystem::path input_log;
};

tovrick::Result<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (i + 1 >= argc) return fail("missing value after " + std::string(a));
        const std::string value = argv[++i];
        if (a == "--relay") o.relay = value;
        else if (a == "--fingerprint") o.fingerprint = value;
        else if (a == "--display") o.display = value;
        else if (a == "--config") o.config = value;
        else if (a == "--origin") o.origin = value;
        else if (a == "--input-log") o.input_log = value;
        else if (a == "--unattended" && (value == "on" || value == "off")) o.unattended = value == "on";
        else return fail("unknown option or value: " + std::string(a) + " " + value);
    }
    if (o.relay.empty() || o.fingerprint.empty() || o.display.empty() || o.config.empty())
        return fail("--relay, --fingerprint, --display and --config are required");
    if (std::find(console::kWebViewOrigins.begin(), console::kWebViewOrigins.end(), o.origin) ==
        console::kWebViewOrigins.end())
        return fail("the console admits only the web views' origins, not " + o.origin);
    if (o.input_log.empty()) o.input_log = o.config / "input-events.log";
    return o;
}

void print_line(std::string_view key, std::string_view value) {
    std::printf("%.*s %.*s\n", static_cast<int>(key.size()), key.data(), static_cast<int>(value.size()), value.data());
    std::fflush(stdout);
}

// Prints the control code once the host is registered, and again whenever it changes,
// and the pending consent requests whenever they change. Polled: a wait on the watch
// would hold the watch from inside it past the end.
asio::awaitable<void> announce_status(link::HostStatusHandle status) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    std::optional<std::uint32_t> shown;
    std::vector<link::ConsentRequestView> consents;
    while (true) {
        const auto now = status->get();
        if (now.server == link::ServerState::connected() && now.code && now.code != shown) {
            shown = now.code;
            print_line("control-code", std::to_string(*now.code));
        }
        rig::announce_consents(now, consents, print_line);
        tick.expires_after(std::chrono::milliseconds(20));
        co_await tick.async_wait(asio::use_awaitable);
    }
}

// Stops `io` once the aborted host's sessions have taken themselves down (their tasks
// own the sessions), and the console and the relay have seen their connections close.
asio::awaitable<void> stop_when_gone(std::weak_ptr<link::HostSessionRunner> sessions, asio::io_context& io) {
    asio::steady_timer tick(io);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sessions.expired() && std::chrono::steady_clock::now() < give_up) {
        tick.expires_after(std::chrono::milliseconds(20));
        co_await tick.async_wait(asio::use_awaitable);
    }
    tick.expires_after(std::chrono::milliseconds(300));
    co_await tick.async_wait(asio::use_awaitable);
    io.stop();
}

// Runs until SIGINT or SIGTERM. Everything it starts is gone when it returns, except
// the capture threads, which end on their own once their last session let go.
int serve(const Options& options) {
    rig::RecordingInput input(options.input_log);
    asio::io_context io;
    // The host's blocking calls hand their answers to `io`: joined before it goes.
    asio::thread_pool blocking(2);
    const auto host_strand = asio::make_strand(io);
    auto status = std::make_shared<link::HostStatusWatch>(link::HostStatus{});
    auto gate = host::open_host_gate(status);
    auto commands = std::make_shared<link::HostCommandQueue>(host_strand);
    host::HostStartOptions start;
    start.blocking = blocking.get_executor();
    start.sessions = std::make_shared<host::HostSessions>(gate, blocking.get_executor(), &input);
    const std::weak_ptr<link::HostSessionRunner> sessions = start.sessions;
    auto host_task = host::spawn_host(host_strand, status, gate, std::make_shared<host::ControlCodeSlot>(), commands,
                                      std::move(start));

    auto app = shell::AppState::create(io.get_executor(), console::controller_engine_maker(io.get_executor()));
    shell::set_console_service(*app, true);
    const auto url = app->console_server.console_url();
    if (!url) {
        std::fprintf(stderr, "tovrick-session-rig: %s\n", url.error().text().c_str());
        return 1;
    }
    print_line("pairing-code", gate->pairing()->snapshot().code);
    print_line("console-url", *url);
    print_line("console-origin", options.origin);
    asio::co_spawn(host_strand, announce_status(status), asio::detached);
    rig::serve_consent_actions(io.get_executor(), print_line);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int signal) {
        trace::info("tovrick_rig", "stopping", {{"signal", signal}});
        host_task.abort();
        commands->close();
        shell::set_console_service(*app, false);
        asio::co_spawn(io, stop_when_gone(sessions, io), asio::detached);
    });
    std::vector<std::jthread> pool;
    for (int i = 1; i < 3; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    pool.clear();
    blocking.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "tovrick-session-rig: %s\n%s", options.error().text().c_str(), kUsage);
        return 2;
    }
    ::setenv("DISPLAY", options->display.c_str(), 1);
    std::filesystem::create_directories(options->config);
    config::reset_context(config::ContextOptions{options->config, {}, std::chrono::milliseconds(3000)});
    app::init_server_logging();
    config::unattended_access_switch().set(options->unattended);
    config::relay_settings_watch()->set(config::build_relay_settings(options->relay, options->fingerprint, ""));
    const int status = serve(*options);
    // A capture thread still finishing would log into the statics that exit destroys.
    if (!host::process_capture_registry().wait_for_threads(std::chrono::seconds(10))) return 1;
    return status;
}
