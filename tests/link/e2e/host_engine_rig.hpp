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
    CountedSessions(HostSessionEnv env, LinkSessionOptions options) : runner_(std::move(env), std::move(options)) {}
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

struct HostEngineOptions {
    SessionDriver* driver = nullptr;  // none: the greeting driver
    PairingSnapshot pairing = unpaired_host();
    std::shared_ptr<Clock> clock;  // the sessions' timers; none: the steady clock
    GatherInputs addresses;        // how the sessions gather their direct addresses
};

// The host engine, registered at the world's relay under a code the relay gives it. Its
// sessions run the options' driver.
class HostEngineRig {
public:
    PairingHooks hooks;
    Lines audit;
    std::optional<std::uint32_t> code;  // once registered

    explicit HostEngineRig(RelayWorld& world) : HostEngineRig(world, HostEngineOptions{}) {}
    HostEngineRig(RelayWorld& world, SessionDriver* driver) : HostEngineRig(world, lent_to(driver)) {}
    HostEngineRig(RelayWorld& world, HostEngineOptions options)
        : hooks(std::move(options.pairing)),
          world_(world),
          driver_(options.driver ? options.driver : &greeting_),
          sessions_(std::make_shared<CountedSessions>(env_, session_options(std::move(options)))) {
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
    static HostEngineOptions lent_to(SessionDriver* driver) {
        HostEngineOptions options;
        options.driver = driver;
        return options;
    }
    static LinkSessionOptions session_options(HostEngineOptions&& engine) {
        LinkSessionOptions options;
        options.clock = std::move(engine.clock);
        options.addresses = std::move(engine.addresses);
        return options;
    }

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
    std::shared_ptr<CountedSessions> sessions_;
    HostLinkServices services_;
    std::shared_ptr<const ServerConfig> relay_;
    Registration registration_;
    HostCommandQueue commands_{world_.ctx.get_executor()};
    std::optional<TaskHandle> task_;
};

}  // namespace tovrick::link::e2e
