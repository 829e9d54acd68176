#pragma once

// The host engine as the product runs it: its link to the server, registered at the
// world's relay, and the link's session runner with a session driver.

#include <optional>

#include "host_engine_parts.hpp"
#include "link/host/host_link.hpp"
#include "link/host/session/link_session_runner.hpp"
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

// The host engine, registered at the world's relay under a code the relay gives it. Its
// sessions run `driver`, the greeting driver unless the test lends its own.
class HostEngineRig {
public:
    PairingHooks hooks;
    Lines audit;
    std::optional<std::uint32_t> code;  // once registered

    explicit HostEngineRig(RelayWorld& world) : HostEngineRig(world, nullptr) {}
    HostEngineRig(RelayWorld& world, SessionDriver* driver) : world_(world), driver_(driver ? driver : &greeting_) {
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
    GreetingDriver greeting_{desk_hello()};
    SessionDriver* driver_;
    NoDevices devices_;
    HostSessionEnv env_ = hybrid_host_env(hooks, *driver_, devices_, audit);
    std::shared_ptr<CountedSessions> sessions_ = std::make_shared<CountedSessions>(env_);
    HostLinkServices services_;
    std::shared_ptr<const ServerConfig> relay_;
    Registration registration_;
    HostCommandQueue commands_{world_.ctx.get_executor()};
    std::optional<TaskHandle> task_;
};

}  // namespace tovrick::link::e2e
