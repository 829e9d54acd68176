#include "console/console_connection.hpp"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "base/trace.hpp"
#include "clipboard/memory_clipboard.hpp"
#include "config/config_context.hpp"
#include "config/sign_in.hpp"
#include "host/host_os_info.hpp"
#include "link/random/random.hpp"
#include "shell/app_state.hpp"
#include "shell/program_version.hpp"

namespace tovrick::console {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

enum class Ending { session, service_off, relay_changed, name_changed };

// Filled on the connection's strand when the session returns.
struct SessionOutcome {
    std::optional<Result<void>> result;
};

std::shared_ptr<const SecretBytes> copy_console_identity(shell::AppState& app) {
    const std::lock_guard lock(app.console_identity.mutex);
    if (!app.console_identity.key_pair) return nullptr;
    return std::make_shared<const SecretBytes>(app.console_identity.key_pair->bytes());
}

void log_ending(Ending ending, const Result<void>& session) {
    switch (ending) {
        case Ending::session:
            if (session)
                trace::info(kTraceTarget, "console disconnected");
            else
                trace::info(kTraceTarget, "console disconnected: " + session.error().text());
            break;
        case Ending::service_off: break;
        case Ending::relay_changed:
            trace::info(kTraceTarget, "the relay server settings changed, reconnecting the console");
            break;
        case Ending::name_changed:
            trace::info(kTraceTarget, "console authenticated display name changed, reconnecting console");
            break;
    }
}

// The three values a connection was built from, each as the version it saw.
struct Subscriptions {
    std::shared_ptr<shell::UpdateSharedWatch> service;
    std::shared_ptr<config::RelaySettingsWatch> relay;
    std::shared_ptr<config::DisplayNameWatch> name;
    std::uint64_t service_seen;
    std::uint64_t relay_seen;
    std::uint64_t name_seen;
};

// The first of the four reasons to end that holds, looked at from a random one on
// each wake so that none has priority.
std::optional<Ending> due_ending(const SessionOutcome& session, Subscriptions& subs, link::Random& random) {
    const std::array<std::function<std::optional<Ending>()>, 4> checks{
        [&]() -> std::optional<Ending> { return session.result ? std::optional(Ending::session) : std::nullopt; },
        [&]() -> std::optional<Ending> {
            const auto [shared, version] = subs.service->snapshot();
            subs.service_seen = version;
            return shared.console_service ? std::nullopt : std::optional(Ending::service_off);
        },
        [&]() -> std::optional<Ending> {
            return subs.relay->version() != subs.relay_seen ? std::optional(Ending::relay_changed) : std::nullopt;
        },
        [&]() -> std::optional<Ending> {
            return subs.name->version() != subs.name_seen ? std::optional(Ending::name_changed) : std::nullopt;
        },
    };
    const std::size_t start = random.below(checks.size());
    for (std::size_t i = 0; i < checks.size(); ++i)
        if (auto ending = checks[(start + i) % checks.size()]()) return ending;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<const config::RelaySettings> session_relay_settings(std::shared_ptr<const config::RelaySettings> current,
                                                                    const std::optional<std::string>& display_name) {
    if (!display_name) return current;
    auto named = std::make_shared<config::RelaySettings>(*current);
    named->computer_name = *display_name;
    return named;
}

link::JsonText console_app_info(const config::RelaySettings& relay) {
    nlohmann::json info;  // an object keeps its keys sorted
    const auto path = config::config_path();
    info["configPath"] = path ? nlohmann::json(path->string()) : nlohmann::json(nullptr);
    info["hostname"] = host::host_os_info_once().computer_name;
    info["lang"] = config::written_form(config::context()->comment_language());
    info["pinned"] = std::holds_alternative<config::FixedFingerprint>(relay.trust);
    info["server"] = relay.server;
    info["version"] = shell::kProgramVersion;
    return {info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

asio::awaitable<void> serve_console_connection(asio::ip::tcp::socket socket, ConsoleToken token,
                                               std::shared_ptr<shell::AppState> app) {
    if (!app) co_return;
    auto ws = co_await admit_console_connection(std::move(socket), std::move(token));
    if (!ws) co_return;
    auto identity = copy_console_identity(*app);
    if (!identity) co_return;  // the console service is off: the socket just closes

    Subscriptions subs{app->update, config::relay_settings_watch(), config::display_name_watch(), 0, 0, 0};
    subs.service_seen = subs.service->version();
    const auto [relay, relay_seen] = subs.relay->snapshot();
    const auto [name, name_seen] = subs.name->snapshot();
    subs.relay_seen = relay_seen;
    subs.name_seen = name_seen;

    auto make_engine = app->make_console_engine(
        ConsoleEngineInputs{session_relay_settings(relay, name), std::move(identity), clipboard::new_local_clipboard});
    auto app_info = console_app_info(*relay);
    trace::info(kTraceTarget, "console connected");

    const auto strand = co_await asio::this_coro::executor;
    auto bell = std::make_shared<Doorbell>(strand);
    auto stop = std::make_shared<link::ConsoleSessionStop>();
    auto outcome = std::make_shared<SessionOutcome>();
    auto clock = std::make_shared<link::SteadyClock>();
    asio::co_spawn(strand,
                   link::run_console_session(std::move(*ws), std::move(app_info), std::move(make_engine), stop,
                                             std::move(clock)),
                   [outcome, bell](std::exception_ptr failure, Result<void> result) {
                       outcome->result = failure ? fail("Bug: the console session threw") : std::move(result);
                       bell->ring();
                   });

    const auto random = link::system_random();
    std::optional<Ending> ending;
    while (!(ending = due_ending(*outcome, subs, *random))) {
        (void)co_await (bell->wait() || subs.service->changed(subs.service_seen) || subs.relay->changed(subs.relay_seen) ||
                        subs.name->changed(subs.name_seen));
    }

    stop->request();
    while (!outcome->result) co_await bell->wait();
    log_ending(*ending, *outcome->result);
}

}  // namespace tovrick::console
