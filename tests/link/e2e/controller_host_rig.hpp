#pragma once

// The two engines meeting through the relay: the host engine (its link to the server
// and the link's session runner with the greeting driver) and a console's controller
// engine, driven by console messages as the console sends them.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host_engine_parts.hpp"
#include "link/console/console_requests.hpp"
#include "link/controller/connect_to_host.hpp"
#include "link/controller/server_task.hpp"
#include "link/host/host_link.hpp"
#include "link/host/session/link_session_runner.hpp"
#include "link/session/receive_filter.hpp"
#include "relay_session_rig.hpp"

namespace tovrick::link::e2e {

// The link's session runner, counting the session tasks that have not ended: an aborted
// session ends after its link, and still writes its audit line.
class CountedSessions final : public HostSessionRunner {
public:
    explicit CountedSessions(HostSessionEnv env) : runner_(std::move(env), LinkSessionOptions{}) {}
    int running = 0;

    awaitable<void> run_host_session(IncomingSession session) override {
        ++running;
        const Counted counted{running};
        co_await runner_.run_host_session(std::move(session));
    }

private:
    struct Counted {
        int& running;
        ~Counted() { --running; }
    };
    LinkSessionRunner runner_;
};

// The host engine, registered at the world's relay under a code the relay gives it.
class HostEngineRig {
public:
    PairingHooks hooks;
    Lines audit;
    std::optional<std::uint32_t> code;  // once registered

    explicit HostEngineRig(RelayWorld& world) : world_(world) {
        services_.pairing = hooks.pairing;
        services_.status = std::make_shared<HostStatusWatch>(HostStatus{});
        services_.on_control_code = [this](std::uint32_t c, const proto::Secret16&, bool) -> awaitable<void> {
            code = c;
            co_return;
        };
        services_.forget_control_code = []() -> awaitable<void> { co_return; };
        services_.sessions = sessions_;
        services_.end_all_terminals = [] {};
        relay_ = std::make_shared<ServerConfig>(ServerConfig{
            world.server_text(), "desk", "Linux", std::nullopt, {ServerTrust::PinnedFingerprint{world.fingerprint}}});
        task_ = spawn_task(world.strand, run_link(relay_, registration_, commands_, services_));
    }
    // The link and its sessions end before what they borrow goes.
    ~HostEngineRig() {
        task_->abort();
        (void)testing_support::run_io_until(world_.ctx, [&] { return task_->done() && sessions_->running == 0; },
                                            20s);
    }
    HostEngineRig(const HostEngineRig&) = delete;
    HostEngineRig& operator=(const HostEngineRig&) = delete;

private:
    static awaitable<void> run_link(std::shared_ptr<const ServerConfig> relay, Registration& registration,
                                    HostCommandQueue& commands, const HostLinkServices& services) {
        for (;;) {
            auto ended = co_await run_host_link(relay, registration, true, commands, services);
            if (ended) co_return;
            co_await pause(100ms);
        }
    }

    RelayWorld& world_;
    GreetingDriver driver_{desk_hello()};
    NoDevices devices_;
    HostSessionEnv env_ = hybrid_host_env(hooks, driver_, devices_, audit);
    std::shared_ptr<CountedSessions> sessions_ = std::make_shared<CountedSessions>(env_);
    HostLinkServices services_;
    std::shared_ptr<const ServerConfig> relay_;
    Registration registration_;
    HostCommandQueue commands_{world_.ctx.get_executor()};
    std::optional<TaskHandle> task_;
};

// The host's greeting as a session saw it: what the console's hello event carries.
struct Greeting {
    std::optional<proto::HostHello> hello;  // none: the first message was something else
    std::chrono::steady_clock::time_point at;
};
using Greetings = std::map<std::uint32_t, Greeting>;

// A console's controller engine at the world's relay. Its sessions read the host's
// first message and then hold the session until it is aborted: they stand in for the
// session's reader, which turns that message into the console's hello.
class ConsoleEngineRig {
public:
    std::shared_ptr<ConsoleQueue> queue;
    ConsoleSink sink;
    std::shared_ptr<ControllerEngine> engine;

    explicit ConsoleEngineRig(RelayWorld& world)
        : queue(std::make_shared<ConsoleQueue>(world.ctx.get_executor())), sink{queue}, world_(world) {
        EngineOptions options;
        options.relay = std::make_shared<ServerConfig>(ServerConfig{
            world.server_text(), "Alice", "Linux", std::nullopt, {ServerTrust::PinnedFingerprint{world.fingerprint}}});
        options.identity = ControllerIdentity{test::controller_static, "Alice", "Linux"};
        options.tasks.run_session = [seen = greetings_](ConnectedSession session) {
            return greet(seen, std::move(session));
        };
        engine = start_controller_engine(world.ctx.get_executor(), std::move(options),
                                         ConsoleCallbacks{std::make_shared<ServerStateNotifier>(sink), {}});
        context_.emplace(JsonText{}, engine, std::make_shared<ConsoleRequests>(sink), sink);
    }
    // The engine's tasks unwind while the loop still runs: one that is only destroyed
    // with the loop would leave its QUIC endpoint behind.
    ~ConsoleEngineRig() {
        const std::weak_ptr<EngineState> state = engine->state();
        context_.reset();
        engine.reset();
        (void)testing_support::run_io_until(world_.ctx, [&] { return state.expired(); }, 20s);
    }
    ConsoleEngineRig(const ConsoleEngineRig&) = delete;
    ConsoleEngineRig& operator=(const ConsoleEngineRig&) = delete;

    bool connected() const { return engine->state()->server_link().has_value(); }
    void send(const std::string& text) { engine->handle_console_message(*context_, text); }

    // The next reply the console got; other messages are passed over.
    awaitable<std::string> next_reply() {
        const auto give_up = std::chrono::steady_clock::now() + kNoHang;
        while (std::chrono::steady_clock::now() < give_up) {
            while (auto frame = queue->try_take()) {
                queue->release(frame->cost);
                const auto* text = std::get_if<std::string>(&frame->payload);
                if (text && text->starts_with(R"({"type":"reply")")) co_return *text;
            }
            co_await pause(1ms);
        }
        throw std::runtime_error("no reply");
    }
    // The greeting of session `sid`, once it came.
    awaitable<Greeting> greeting_of(std::uint32_t sid) {
        const bool came = co_await wait_until([&] { return greetings_->contains(sid); }, kNoHang);
        if (!came) throw std::runtime_error("no greeting");
        co_return greetings_->at(sid);
    }

private:
    static awaitable<void> greet(std::shared_ptr<Greetings> seen, ConnectedSession session) {
        // The merge runs where the session's lanes live, on the engine's strand, and
        // holds the host's control lane for as long as the session runs.
        const auto strand = co_await asio::this_coro::executor;
        auto paths = std::make_shared<PathArrivals>(strand);
        paths->try_push(path_arrival(std::move(session.host_control)));
        PathMerge merge(strand, MergeLane{MergeLane::Kind::Control}, opener_of(std::move(session.keys.control.opener)),
                        paths, MergeOptions{});
        Greeting greeting;
        for (bool delivered = false; !delivered;) {
            auto item = co_await merge.merge_paths();
            if (!item || !*item) break;
            const auto* d = std::get_if<Delivered>(&**item);
            if (!d) continue;
            delivered = true;
            auto message = filter_session_message<proto::HostMsg>(d->plaintext, FrameClass::Control);
            if (message && *message)
                if (const auto* hello = std::get_if<proto::host_msg::Hello>(&**message)) greeting.hello = hello->hello;
        }
        greeting.at = std::chrono::steady_clock::now();
        (*seen)[session.sid] = greeting;
        co_await hold_session(std::move(session));
    }

    RelayWorld& world_;
    std::shared_ptr<Greetings> greetings_ = std::make_shared<Greetings>();
    std::optional<ConsoleContext> context_;
};

}  // namespace tovrick::link::e2e
