#include "link/controller/server_task.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/trace.hpp"
#include "link/clock/clock.hpp"
#include "link/controller/server_messages.hpp"
#include "link/glue/server_lanes.hpp"
#include "link/lanes/lane_router.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "tovrick_link::controller";

// However the connection's run ends (the engine's end aborts it): the lane router stops,
// the connection closes, its handles leave the engine and every waiting connect fails.
struct ConnectionRun {
    std::shared_ptr<EngineState> engine;
    std::shared_ptr<ServerLink> link;
    TaskHandle router;
    ~ConnectionRun() {
        router.abort();
        link->close(0, "controller disconnecting");
        // The engine lock is released before the PendingConnects lock is taken.
        if (auto handles = engine->take_server_link()) handles->pending->drop_all();
    }
};

class ServerTask {
public:
    ServerTask(std::shared_ptr<EngineState> engine, ServerTaskOptions options)
        : engine_(std::move(engine)),
          options_(std::move(options)),
          backoff_(engine_->clock(), options_.random) {}

    asio::awaitable<void> run() {
        while (true) {
            report(ServerState::connecting());
            backoff_.call_started();
            auto outcome = co_await connect_and_run();
            trace::warn(kTarget, "controller disconnected from the server: " + outcome.text());
            const bool incompatible = outcome.kind == ProblemKind::Incompatible;
            const auto delay = backoff_.wait_after_failure(incompatible);
            report(ServerState::disconnected(std::move(outcome)));
            Clock& clock = *engine_->clock();
            co_await clock.sleep_for(delay);
        }
    }

private:
    void report(const ServerState& state) {
        if (options_.on_server_state) options_.on_server_state(state);
    }

    // Why this cycle's connection (or attempt) ended.
    asio::awaitable<Problem> connect_and_run() {
        ConnectCall call{proto::PeerRoleValue::controller, engine_->relay(), std::make_shared<CertObservation>(),
                         std::nullopt, engine_->connect_options()};
        auto connected = co_await connect_server(call);
        if (!connected) co_return connect_failure_error(connected.error(), *call.mismatch);

        const auto executor = co_await asio::this_coro::executor;
        auto link = std::make_shared<ServerLink>(std::move(*connected));
        auto lanes = server_lanes(link->connection);
        auto [table, router] = spawn_lane_router(executor, lanes, engine_->clock());
        ConnectionRun guard{engine_, link, router};
        EngineServerLink handles{link, lanes, table, std::make_shared<RequestQueue>(executor, kRequestQueueSlots),
                                 std::make_shared<PendingConnects>()};
        engine_->install_server_link(handles);
        report(ServerState::connected());
        trace::info(kTarget, "controller connected to the server");

        const ServerTraffic traffic{link, handles.requests, handles.pending, options_.on_host_online,
                                    options_.random};
        auto ended = co_await run_server_messages(traffic);
        // No more requests once the traffic is over: an attempt that queues one now fails.
        handles.requests->close_receiving();
        if (!ended) co_return Problem::server_lost(ended.error().text());
        co_return Problem::server_lost("the server closed the control stream");
    }

    std::shared_ptr<EngineState> engine_;
    ServerTaskOptions options_;
    ReconnectBackoff backoff_;
};

}  // namespace

asio::awaitable<void> controller_server_task(std::shared_ptr<EngineState> engine, ServerTaskOptions options) {
    ServerTask task(std::move(engine), std::move(options));
    co_await task.run();
}

std::shared_ptr<ControllerEngine> start_controller_engine(asio::any_io_executor executor, EngineOptions options,
                                                          ConsoleCallbacks callbacks) {
    auto engine = std::make_shared<ControllerEngine>(executor, std::move(options));
    ServerTaskOptions task;
    if (auto notifier = callbacks.on_server_state)
        task.on_server_state = [notifier](const ServerState& state) { (*notifier)(state); };
    task.on_host_online = std::move(callbacks.on_host_online);
    engine->set_server_task(spawn_task(engine->state()->executor(), controller_server_task(engine->state(), std::move(task))));
    return engine;
}

}  // namespace tovrick::link
