#include "link/host/host_link.hpp"

#include "../net/connect_fixture.hpp"
#include "link/lanes/task_set.hpp"

namespace tovrick::link::test {
namespace {

namespace request = proto::server_request;

struct CodeCall {
    std::uint32_t code;
    proto::Secret16 secret;
    bool persist;
};

// Sessions that show themselves as connected controllers, then end when released, or
// never.
class StandInSessions final : public HostSessionRunner {
public:
    explicit StandInSessions(HostStatusHandle status) : status_(std::move(status)) {}
    bool never_end = false;
    std::vector<IncomingSession> started;
    std::shared_ptr<Doorbell> release;
    bool released = false;

    asio::awaitable<void> run_host_session(IncomingSession session) override {
        const auto id = session.session_id;
        status_->modify([&](HostStatus& s) {
            s.controllers.push_back({id, session.peer.name, "", "", false, false, false});
            return true;
        });
        started.push_back(std::move(session));
        if (!release) release = std::make_shared<Doorbell>(co_await asio::this_coro::executor);
        while (never_end || !released) co_await release->wait();
    }
    void end_sessions() {
        released = true;
        if (release) release->ring();
    }

private:
    HostStatusHandle status_;
};

// run_host_link against the relay started by the test, on virtual time.
class HostLinkTest : public ::testing::TestWithParam<bool>, protected ConnectHarness {
protected:
    void SetUp() override {
        set_up();
        services.pairing = PairingState::create({"123456", {{std::string(64, 'a'), "tech", 1}}, false},
                                                [this](const PairingSnapshot& s) {
                                                    persisted.push_back(s);
                                                    if (on_persist) on_persist();
                                                });
        services.status = status;
        services.on_control_code = [this](std::uint32_t code, const proto::Secret16& secret, bool persist) -> asio::awaitable<void> {
            codes.push_back({code, secret, persist});
            co_return;
        };
        services.forget_control_code = [this]() -> asio::awaitable<void> {
            ++forgotten;
            co_return;
        };
        services.sessions = sessions;
        services.end_all_terminals = [this] { ++terminals_ended; };
        services.connect = ConnectOptions{clock, &udp, TrustAnchors::built_in()};
        services.random = std::make_shared<ScriptedRandom>(std::vector<std::uint64_t>{2});  // commands first
    }
    void TearDown() override {
        if (task) task->abort();
        commands.close();
        tear_down();
    }
    bool wss() const { return GetParam(); }
    std::shared_ptr<ServerConfig> relay_config() const { return wss() ? config(wss_text()) : config(quic_text()); }

    struct Run {
        std::optional<std::expected<void, HostLinkError>> result;
    };
    static asio::awaitable<void> run_link(std::shared_ptr<Run> run, std::shared_ptr<ServerConfig> cfg, Registration& reg,
                                          HostCommandQueue& commands, const HostLinkServices& services) {
        auto r = co_await run_host_link(std::move(cfg), reg, true, commands, services);
        run->result.emplace(std::move(r));
    }
    std::shared_ptr<Run> start_link(std::shared_ptr<ServerConfig> cfg = nullptr) {
        auto run = std::make_shared<Run>();
        task = spawn_task(io.get_executor(), run_link(run, cfg ? cfg : relay_config(), registration, commands, services));
        return run;
    }
    std::expected<void, HostLinkError>& finish_link(const std::shared_ptr<Run>& run, std::chrono::milliseconds limit = 10000ms) {
        run_until([&] { return run->result.has_value(); }, limit);
        if (!run->result) {
            ADD_FAILURE() << "the link did not end";
            run->result.emplace(std::unexpected(HostLinkError{Error{"did not end"}, std::nullopt}));
        }
        return *run->result;
    }
    void registered(std::size_t calls = 1) {
        run_until([&] { return codes.size() >= calls && status->get().server == ServerState::connected(); });
        ASSERT_GE(codes.size(), calls);
    }
    // A controller asks the relay for this host's code.
    void controller_connects() {
        const proto::ServerRequest connect = request::Connect{1, registration.saved->code, std::nullopt, proto::Bytes{1, 2, 3}};
        start(relay_config(), connect, proto::PeerRoleValue::controller);
    }
    std::vector<std::string> messages(const trace::Capture& capture, std::string_view message) {
        std::vector<std::string> out;
        for (const auto& e : capture.with_message(message)) out.push_back(e.message);
        return out;
    }
    // Ends a running link as a relay settings change does.
    void drop_link() {
        task->abort();
        run_until([&] { return task->done(); });
    }

    HostLinkServices services;
    HostStatusHandle status = std::make_shared<HostStatusWatch>(HostStatus{});
    std::shared_ptr<StandInSessions> sessions = std::make_shared<StandInSessions>(status);
    HostCommandQueue commands{io.get_executor()};
    Registration registration;
    std::vector<CodeCall> codes;
    std::vector<PairingSnapshot> persisted;
    std::function<void()> on_persist;
    int forgotten = 0;
    int terminals_ended = 0;
    std::optional<TaskHandle> task;
};

TEST_P(HostLinkTest, RegistersKeepsItsCodeAcrossRestartsAndNewCodeGetsAnother) {
    trace::Capture capture(trace::Level::info);
    start_link();
    registered();
    EXPECT_TRUE(codes[0].persist);
    ASSERT_TRUE(registration.saved);
    EXPECT_EQ(registration.saved->code, codes[0].code);
    EXPECT_EQ(capture.with_message("host connected to the server").size(), 1u);
    drop_link();

    auto second = start_link();
    registered(2);
    EXPECT_EQ(codes[1].code, codes[0].code);
    EXPECT_TRUE(codes[1].secret == codes[0].secret);
    EXPECT_FALSE(codes[1].persist);  // nothing new to save
    EXPECT_TRUE(capture.with_message("the previous control code isn't available anymore, got a new one").empty());

    sessions->end_sessions();
    ASSERT_TRUE(commands.try_push(HostCommand::NewCode));
    const auto& released = finish_link(second);
    EXPECT_TRUE(released) << released.error().error.text();
    EXPECT_EQ(forgotten, 1);
    EXPECT_FALSE(registration.saved);
    EXPECT_EQ(terminals_ended, 1);
    ASSERT_FALSE(persisted.empty());
    EXPECT_TRUE(persisted.back().paired.empty());
    EXPECT_NE(persisted.back().code, "123456");
    EXPECT_EQ(capture.with_message("command from the local user").size(), 1u);

    start_link();
    registered(3);
    EXPECT_NE(codes[2].code, codes[0].code);
    EXPECT_TRUE(codes[2].persist);
}

TEST_P(HostLinkTest, SessionsLeaveTheControllerListAndNewCodeWaitsForThemAtMost800ms) {
    auto run = start_link();
    registered();
    controller_connects();
    run_until([&] { return sessions->started.size() == 1; });
    ASSERT_EQ(sessions->started.size(), 1u);
    EXPECT_EQ(sessions->started[0].code, codes[0].code);
    EXPECT_EQ(sessions->started[0].init, (proto::Bytes{1, 2, 3}));
    EXPECT_EQ(sessions->started[0].direct != nullptr, !wss());
    EXPECT_EQ(status->get().controllers.size(), 1u);
    sessions->end_sessions();
    run_until([&] { return status->get().controllers.empty(); });
    EXPECT_TRUE(status->get().controllers.empty());

    sessions->released = false;
    sessions->never_end = true;
    controller_connects();
    run_until([&] { return sessions->started.size() == 2; });
    ASSERT_TRUE(commands.try_push(HostCommand::NewCode));
    run_until([&] { return false; }, 200ms);
    EXPECT_FALSE(run->result);  // still draining
    advance(kNewCodeDrain);
    const auto& released = finish_link(run);
    EXPECT_TRUE(released) << released.error().error.text();
    EXPECT_EQ(forgotten, 1);
    EXPECT_TRUE(*sessions->started[1].local->get() == HostCommand::NewCode);

    start_link();
    registered(2);
    EXPECT_NE(codes[1].code, codes[0].code);
}

TEST_P(HostLinkTest, TwoKickAllsBeforeTheAnswerRekeyOnceNowAndOnceAfter) {
    trace::Capture capture(trace::Level::info);
    ASSERT_TRUE(commands.try_push(HostCommand::KickAll));
    ASSERT_TRUE(commands.try_push(HostCommand::KickAll));
    start_link();
    run_until([&] { return codes.size() == 3; });
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_TRUE(codes[1].persist && codes[2].persist);
    EXPECT_FALSE(codes[1].secret == codes[0].secret);
    EXPECT_FALSE(codes[2].secret == codes[1].secret);
    EXPECT_EQ(codes[2].code, codes[0].code);
    EXPECT_TRUE(registration.saved->secret == codes[2].secret);
    EXPECT_FALSE(registration.rekey_pending);
    EXPECT_EQ(messages(capture, "the server changed this host's secret, old reconnect tokens are void").size(), 2u);
    EXPECT_EQ(terminals_ended, 2);
    EXPECT_EQ(persisted.size(), 2u);
    EXPECT_TRUE(persisted.back().paired.empty());
}

TEST_P(HostLinkTest, AKickAllCutOffBeforeItsAnswerRekeysWhileRegistering) {
    start_link();
    registered();
    on_persist = [this] { task->abort(); };  // the link goes before the server answers
    ASSERT_TRUE(commands.try_push(HostCommand::KickAll));
    run_until([&] { return task->done(); });
    ASSERT_TRUE(task->done());
    EXPECT_TRUE(registration.rekey_pending);
    on_persist = nullptr;
}

TEST_P(HostLinkTest, ARekeyStillOwedIsAskedForInTheNextRegister) {
    start_link();
    registered();
    drop_link();
    registration.rekey_pending = true;

    trace::Capture capture(trace::Level::info);
    start_link();
    registered(2);
    EXPECT_EQ(codes[1].code, codes[0].code);
    EXPECT_FALSE(codes[1].secret == codes[0].secret);
    EXPECT_TRUE(codes[1].persist);
    EXPECT_FALSE(registration.rekey_pending);
    EXPECT_EQ(messages(capture, "the server changed this host's secret while registering").size(), 1u);
}

TEST_P(HostLinkTest, ConnectionsThatNeverRegisterEndWithTheirReason) {
    struct Row {
        const char* name;
        relay::ServerFaults faults;
        bool stop_relay;  // once the host waits for its registration
        const char* waiting;  // virtual time runs from this trace on
        std::chrono::milliseconds wait;
        std::string error;
    };
    constexpr const char* registering = "waiting for the registration";
    relay::ServerFaults silent;
    silent.ignore_register = true;
    relay::ServerFaults broken;
    broken.oversized_frame_after_hello = true;
    const Row rows[] = {
        {"no answer", silent, false, registering, 10000ms, "registration timed out"},
        {"refused", silent, true, registering, 0ms, "the server refused to register: server stopping"},
        {"stream ended", broken, false, "the control stream ended before the registration", 2000ms,
         "the server closed the control stream before registering"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start_relay(row.faults);
        trace::Capture capture;
        auto run = start_link();
        run_until([&] { return !capture.with_message(row.waiting).empty() || run->result; });
        if (row.stop_relay) relay->stop();
        advance(row.wait - 50ms);
        run_until([&] { return run->result.has_value(); }, 100ms);
        if (row.wait > 0ms) {
            EXPECT_FALSE(run->result) << "ended before its time";
        }
        advance(100ms);
        const auto& result = finish_link(run);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error.text(), row.error);
        EXPECT_FALSE(result.error().controller);
    }
}

TEST_P(HostLinkTest, AServerThatGoesAfterRegistrationEndsTheLinkWithItsClose) {
    auto run = start_link();
    registered();
    relay->stop();
    const auto& result = finish_link(run);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.text(), "application closed (0): server stopping");
    EXPECT_FALSE(result.error().controller);
}

TEST_P(HostLinkTest, MessagesOfANewerServerAreSkipped) {
    relay::ServerFaults newer;
    newer.unknown_message_after_hello = true;
    start_relay(newer);
    trace::Capture capture;
    start_link();
    registered();
    const auto skipped = capture.with_message("skipping a message from a newer version");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(*skipped[0].field("variant"), "99");
}

INSTANTIATE_TEST_SUITE_P(Transports, HostLinkTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WebSocket" : "Quic"; });

}  // namespace
}  // namespace tovrick::link::test
