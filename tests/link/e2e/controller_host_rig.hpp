#pragma once

// The two engines meeting through the relay: the host engine (its link to the server
// and the link's session runner with the greeting driver) and a console's controller
// engine, driven by console messages as the console sends them.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host_engine_rig.hpp"
#include "link/console/console_requests.hpp"
#include "link/controller/connect_to_host.hpp"
#include "link/controller/server_task.hpp"
#include "link/session/receive_filter.hpp"
#include "relay_session_rig.hpp"

namespace tovrick::link::e2e {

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
