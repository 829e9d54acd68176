#include "host/host_start.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/run_blocking.hpp"
#include "base/trace.hpp"
#include "config/config_context.hpp"
#include "config/control_code.hpp"
#include "config/server_link_settings.hpp"
#include "host/blocking_work.hpp"
#include "host/display_recovery.hpp"
#include "host/host_gate_start.hpp"
#include "host/host_log.hpp"
#include "host/host_sessions.hpp"
#include "link/clock/clock.hpp"

namespace tovrick::host {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

void reset_link_status(link::HostStatusWatch& status) {
    status.modify([](link::HostStatus& s) {
        s.code.reset();
        s.controllers.clear();
        return true;
    });
}

link::ControllerError reason_of(const link::HostLinkError& error) {
    if (error.controller) return *error.controller;
    return {link::ControllerErrorKind::ServerLost, error.error.text(), 0, 0};
}

// One generation: the relay settings it connects with, its registration and its queue.
struct Generation {
    std::shared_ptr<const link::ServerConfig> server;
    link::Registration registration;
    std::shared_ptr<link::HostCommandQueue> commands;
};

class HostStartTask : public std::enable_shared_from_this<HostStartTask> {
public:
    HostStartTask(asio::any_io_executor executor, link::HostStatusHandle status, std::shared_ptr<HostGate> gate,
                  std::shared_ptr<ControlCodeSlot> slot, HostCommandSender app_commands, HostStartOptions options)
        : executor_(std::move(executor)),
          status_(std::move(status)),
          gate_(std::move(gate)),
          slot_(std::move(slot)),
          app_commands_(std::move(app_commands)),
          options_(std::move(options)),
          callbacks_(std::make_shared<ControlCodeCallbacks>(slot_, status_, options_.blocking)) {
        if (!options_.connect.clock) options_.connect.clock = std::make_shared<link::SteadyClock>();
        services_.pairing = gate_->pairing();
        services_.status = status_;
        services_.on_control_code = [c = callbacks_](std::uint32_t code, const proto::Secret16& secret, bool persist) {
            return c->on_control_code(code, secret, persist);
        };
        services_.forget_control_code = [c = callbacks_] { return c->forget_control_code(); };
        services_.sessions = options_.sessions;
        services_.connect = options_.connect;
    }

    asio::awaitable<void> run() {
        co_await run_blocking(options_.blocking, [] {
            recover_display_state();
            return true;
        });
        auto& relay = *options_.relay_settings;
        auto seen = relay.version();
        while (true) {
            auto generation = start_generation(relay.get());
            // Aborted with this task too: the link of a generation never outlives it.
            link::TaskSet loop(executor_);
            loop.spawn(reconnect_loop(shared_from_this(), generation));
            seen = co_await forward_until_settings_change(*generation, relay, seen);
            trace::info(log_target, "the relay server settings changed, reconnecting the host");
            loop.abort_all();
            generation->commands->close();
            reset_link_status(*status_);
        }
    }

private:
    std::shared_ptr<Generation> start_generation(const std::shared_ptr<const config::RelaySettings>& settings) {
        auto saved = slot_->load_once(load_saved_control_code);
        return std::make_shared<Generation>(Generation{options_.server_config(*settings), {std::move(saved), false},
                                                       std::make_shared<link::HostCommandQueue>(executor_)});
    }

    // Hands the application's commands to the generation's link until the relay
    // settings change; the version of the change.
    asio::awaitable<std::uint64_t> forward_until_settings_change(Generation& generation, config::RelaySettingsWatch& relay,
                                                                 std::uint64_t seen) {
        while (true) {
            while (auto command = app_commands_->try_receive()) (void)generation.commands->try_push(*command);
            if (relay.version() != seen) co_return relay.version();
            if (app_commands_->is_closed()) {
                auto changed = co_await relay.changed(seen);
                co_return changed.second;
            }
            auto first = co_await (app_commands_->ready() || relay.changed(seen));
            if (first.index() == 1) co_return std::get<1>(first).second;
        }
    }

    asio::awaitable<void> reconnect_loop(std::shared_ptr<HostStartTask> self, std::shared_ptr<Generation> generation) {
        (void)self;  // keeps the services the link borrows alive until this loop ends
        const auto& clock = options_.connect.clock;
        link::ReconnectBackoff backoff(clock, options_.connect.random);
        const bool persistent = config::config_path().has_value();
        while (true) {
            link::publish_server_state(*status_, link::ServerState::connecting());
            backoff.call_started();
            auto result = co_await link::run_host_link(generation->server, generation->registration, persistent,
                                                       *generation->commands, services_);
            reset_link_status(*status_);
            if (result) {
                backoff = link::ReconnectBackoff(clock, options_.connect.random);
                continue;
            }
            auto reason = reason_of(result.error());
            trace::warn(log_target, "host disconnected from the server: " + reason.text());
            const bool incompatible = reason.kind == link::ControllerErrorKind::Incompatible;
            link::publish_server_state(*status_, link::ServerState::disconnected(std::move(reason)));
            const auto wait = backoff.wait_after_failure(incompatible);
            co_await clock->sleep_for(wait);
        }
    }

    asio::any_io_executor executor_;
    link::HostStatusHandle status_;
    std::shared_ptr<HostGate> gate_;
    std::shared_ptr<ControlCodeSlot> slot_;
    HostCommandSender app_commands_;
    HostStartOptions options_;
    std::shared_ptr<ControlCodeCallbacks> callbacks_;
    link::HostLinkServices services_;
};

asio::awaitable<void> run_host_start(std::shared_ptr<HostStartTask> task) { co_await task->run(); }

HostStartOptions with_defaults(HostStartOptions options) {
    if (!options.relay_settings) options.relay_settings = config::relay_settings_watch();
    if (!options.server_config) options.server_config = config::server_link_config;
    if (!options.blocking) options.blocking = blocking_executor();
    return options;
}

}  // namespace

asio::awaitable<void> ControlCodeCallbacks::on_control_code(std::uint32_t code, const proto::Secret16& secret, bool persist) {
    const link::SavedCode saved{code, secret};
    slot_->set(saved);
    if (persist) co_await persist_control_code(saved);
    status_->modify([&](link::HostStatus& s) {
        s.code = code;
        return true;
    });
}

asio::awaitable<void> ControlCodeCallbacks::forget_control_code() {
    slot_->set(std::nullopt);
    co_await persist_control_code(std::nullopt);
}

asio::awaitable<void> ControlCodeCallbacks::persist_control_code(std::optional<link::SavedCode> saved) {
    std::optional<config::SavedControlCode> stored;
    if (saved) {
        stored.emplace();
        stored->code = saved->code;
        std::copy(saved->secret.bytes().begin(), saved->secret.bytes().end(), stored->secret.begin());
    }
    auto save = [stored = std::move(stored)] { return config::save_control_code(stored); };
    auto written = co_await run_blocking(blocking_, std::move(save));
    if (!written) trace::warn(log_target, "can't save the control code: " + written.error().text());
}

link::TaskHandle spawn_host(asio::any_io_executor executor, link::HostStatusHandle status, std::shared_ptr<HostGate> gate,
                            std::shared_ptr<ControlCodeSlot> slot, HostCommandSender commands, HostStartOptions options) {
    options = with_defaults(std::move(options));
    if (!options.sessions) options.sessions = std::make_shared<HostSessions>(gate, options.blocking);
    auto task = std::make_shared<HostStartTask>(executor, std::move(status), std::move(gate), std::move(slot),
                                                std::move(commands), std::move(options));
    return link::spawn_task(executor, run_host_start(std::move(task)));
}

HostStart start_host_gate(asio::any_io_executor executor, link::HostStatusHandle status, std::shared_ptr<ControlCodeSlot> slot,
                          HostStartOptions options) {
    auto gate = open_host_gate(status);
    auto commands = std::make_shared<link::HostCommandQueue>(executor);
    auto task = spawn_host(executor, std::move(status), gate, std::move(slot), commands, std::move(options));
    return {std::move(task), std::move(commands), std::move(gate)};
}

void stop_host(const HostStart& host, EndingState& ending) {
    host.task.abort();
    ending.stop_on_exit();
}

}  // namespace tovrick::host
