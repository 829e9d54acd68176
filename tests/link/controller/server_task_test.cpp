#include "../net/connect_fixture.hpp"
#include "console_texts.hpp"

#include "link/console/console_requests.hpp"
#include "link/controller/server_task.hpp"
#include "link/net/server_hello.hpp"
#include "proto/frame_reader.hpp"

namespace tovrick::link::test {
namespace {

namespace request = proto::server_request;

std::string lost(const std::string& detail) { return R"({"state":"disconnected","reason":{"kind":"serverLost","detail":")" + detail + R"("}})"; }

// Real time a wait may take on a loaded machine: only a hang runs out of it.
constexpr auto kNoHang = 20000ms;

std::string json_of(const ServerState& state) {
    std::string out;
    JsonWriter json(out);
    state.write_json(json);
    return out;
}

// The engine's server task against the relay started by the test, on virtual time;
// the parameter chooses the WebSocket (true) or QUIC.
class ServerTaskTest : public ::testing::TestWithParam<bool>, protected ConnectHarness {
protected:
    void SetUp() override { set_up(); }
    void TearDown() override {
        release_engine();
        tear_down();
    }
    // The console's context holds the engine too: both let go, the engine ends its tasks,
    // which unwind while the loop still runs.
    void release_engine() {
        context = ConsoleContext{JsonText{}, nullptr, nullptr, sink};
        engine.reset();
    }

    std::shared_ptr<ServerConfig> relay_config() const { return GetParam() ? config(wss_text()) : config(quic_text()); }

    void start_engine(std::shared_ptr<ServerConfig> cfg = nullptr) {
        EngineOptions options{.clock = clock, .micros = [] { return std::uint64_t{1}; }, .tasks = {}};
        options.identity = ControllerIdentity{Key32{}, "Alice", "Linux"};
        options.relay = cfg ? cfg : relay_config();
        options.connect = ConnectOptions{clock, &udp, TrustAnchors::built_in()};
        engine = std::make_shared<ControllerEngine>(io.get_executor(), std::move(options));
        context = ConsoleContext{JsonText{}, engine, std::make_shared<ConsoleRequests>(sink), sink};
        ServerTaskOptions task;
        task.on_server_state = [this](const ServerState& s) { states.push_back({json_of(s), clock->now()}); };
        task.on_host_online = [this](std::uint32_t code) { on_host_online(sink, code); };
        task.random = std::make_shared<ScriptedRandom>(std::vector<std::uint64_t>{0});
        engine->set_server_task(spawn_task(engine->state()->executor(), controller_server_task(engine->state(), task)));
    }

    bool reported(const std::string& state) const {
        return std::ranges::any_of(states, [&](const auto& s) { return s.first == state; });
    }
    std::vector<std::string> state_texts() const {
        std::vector<std::string> out;
        for (const auto& s : states) out.push_back(s.first);
        return out;
    }
    void wait_for(const std::string& state) {
        run_until([&] { return reported(state); }, kNoHang);
        ASSERT_TRUE(reported(state)) << testing::PrintToString(state_texts());
    }

    void send(const std::string& text) {
        asio::post(io, [this, text] { engine->handle_console_message(context, text); });
        run_until([] { return false; }, 20ms);
    }
    std::vector<std::string> console_texts() { return take_console_texts(*console_queue); }
    std::vector<std::string> wait_for_console() {
        std::vector<std::string> out;
        run_until([&] {
            auto more = console_texts();
            out.insert(out.end(), more.begin(), more.end());
            return !out.empty();
        }, kNoHang);
        return out;
    }

    std::shared_ptr<ConsoleQueue> console_queue = std::make_shared<ConsoleQueue>(io.get_executor());
    ConsoleSink sink{console_queue};
    ConsoleContext context{JsonText{}, nullptr, nullptr, sink};
    std::shared_ptr<ControllerEngine> engine;
    std::vector<std::pair<std::string, Clock::time_point>> states;
};

INSTANTIATE_TEST_SUITE_P(Transports, ServerTaskTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WebSocket" : "Quic"; });

TEST_P(ServerTaskTest, ConnectsAndALostServerFailsTheWaitingConnectAtOnce) {
    relay::ServerFaults faults;
    faults.ignore_connect = true;
    start_relay(faults);
    trace::Capture capture(trace::Level::info);
    start_engine();
    wait_for(R"({"state":"connected"})");
    EXPECT_EQ(capture.with_message("controller connected to the server").size(), 1u);

    send(R"({"id":1,"cmd":"connect","code":"123456789","ch":1})");
    EXPECT_TRUE(console_texts().empty());
    relay->stop();
    const auto replies = wait_for_console();
    EXPECT_EQ(replies, std::vector<std::string>{
                           R"({"type":"reply","id":1,"err":{"kind":"serverLost","detail":"the connection closed while waiting for the answer"}})"});
    wait_for(lost("application closed (0): server stopping"));
    EXPECT_EQ(state_texts().front(), R"({"state":"connecting"})");
    EXPECT_EQ(state_texts().at(1), R"({"state":"connected"})");

    send(R"({"id":2,"cmd":"connect","code":"123456789","ch":1})");
    EXPECT_EQ(console_texts(), std::vector<std::string>{R"({"type":"reply","id":2,"err":{"kind":"notConnected"}})"});
}

TEST_P(ServerTaskTest, HowTheServerEndsTheConnectionIsTheReason) {
    struct Case {
        const char* name;
        relay::ServerFaults faults;
        std::string state;
    };
    std::vector<Case> cases(3);
    cases[0] = {"close with a reason", {}, lost("application closed (7): maintenance")};
    cases[0].faults.close_on_connect = std::pair{7u, std::string("maintenance")};
    cases[1] = {"end of the control stream", {}, lost("the server closed the control stream")};
    cases[1].faults.end_control_after_hello = true;
    cases[2] = {"frame over the limit", {}, lost(proto::frame_too_large(65537).text())};
    cases[2].faults.oversized_frame_after_hello = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        states.clear();
        start_relay(c.faults);
        start_engine();
        // A connect request is what the first case's server closes the connection at.
        wait_for(R"({"state":"connected"})");
        send(R"({"id":1,"cmd":"connect","code":"123456789","ch":1})");
        wait_for(c.state);
        release_engine();
        run_until([] { return false; }, 50ms);
    }
}

TEST_P(ServerTaskTest, AMessageOfANewerServerOrForHostsKeepsTheConnection) {
    relay::ServerFaults faults;
    faults.unknown_message_after_hello = true;
    start_relay(faults);
    trace::Capture capture(trace::Level::debug);
    start_engine();
    wait_for(R"({"state":"connected"})");
    run_until([&] { return !capture.with_message("skipping a message from a newer version").empty(); }, kNoHang);
    EXPECT_EQ(capture.with_message("skipping a message from a newer version").size(), 1u);
    run_until([] { return false; }, 100ms);
    EXPECT_EQ(state_texts().back(), R"({"state":"connected"})");
}

TEST_P(ServerTaskTest, AProtocolMismatchWaitsSixtySecondsFlat) {
    relay::ServerFaults faults;
    faults.hello_version = proto::kProtocolVersion - 1;
    start_relay(faults);
    start_engine();
    run_until([&] { return states.size() >= 2; }, kNoHang);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[1].first.starts_with(R"({"state":"disconnected","reason":{"kind":"incompatible","server":)" +
                                         std::to_string(proto::kProtocolVersion - 1) + ","))
        << states[1].first;
    const auto failed_at = states[1].second;
    advance(59950ms);
    EXPECT_EQ(states.size(), 2u) << "connected again before the minute was up";
    advance(50ms);  // exactly the minute: time stands there until the task has run
    run_until([&] { return states.size() >= 3; }, kNoHang);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[2].first, R"({"state":"connecting"})");
    EXPECT_EQ(states[2].second - failed_at, 60s);
    // The test ends with the task asleep again, not inside a connect.
    run_until([&] { return states.size() >= 4; }, kNoHang);
    EXPECT_EQ(states.size(), 4u);
}

TEST_P(ServerTaskTest, AContradictedPinIsCertMismatch) {
    auto cfg = relay_config();
    Fingerprint wrong{};
    wrong.fill(0x5a);
    cfg->trust = ServerTrust{ServerTrust::PinnedFingerprint{wrong}};
    start_engine(cfg);
    run_until([&] { return states.size() >= 2; }, kNoHang);
    // A QUIC attempt may first have to wait out its phase on virtual time.
    for (int i = 0; i < 20 && states.size() < 2; ++i) advance(1s);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[1].first, R"({"state":"disconnected","reason":{"kind":"certMismatch"}})");
}

TEST_P(ServerTaskTest, AHostBackOnlineIsToldToTheConsole) {
    start_engine();
    wait_for(R"({"state":"connected"})");

    // A host with a code it keeps goes offline.
    auto host = start(relay_config(), proto::ServerRequest{request::Register{std::nullopt, true, false}});
    ASSERT_TRUE(finish(host));
    std::optional<proto::server_msg::Registered> registered;
    // The host's streams are read where its connection lives.
    const auto& link = *host->result;
    const asio::any_io_executor reader = link->endpoint ? asio::any_io_executor(link->endpoint->executor())
                                                        : asio::any_io_executor(io.get_executor());
    asio::co_spawn(
        reader,
        [&]() -> asio::awaitable<void> {
            while (true) {
                auto frame = co_await read_server_frame((*host->result)->recv);
                if (!frame || !*frame) co_return;
                auto message = proto::decode_server_msg(**frame);
                if (auto* m = std::get_if<proto::ServerMsg>(&message))
                    if (auto* r = std::get_if<proto::server_msg::Registered>(m)) {
                        registered = *r;
                        co_return;
                    }
            }
        },
        asio::detached);
    run_until([&] { return registered.has_value(); }, kNoHang);
    ASSERT_TRUE(registered);
    (*host->result)->close(0, "going offline");
    run_until([] { return false; }, 1000ms);  // the relay sees the host go

    send(R"({"id":1,"cmd":"connect","code":")" + std::to_string(registered->code) + R"(","ch":1})");
    EXPECT_EQ(wait_for_console(), std::vector<std::string>{R"({"type":"reply","id":1,"err":{"kind":"hostOffline"}})"});

    auto back = start(relay_config(), proto::ServerRequest{request::Register{
                                          std::pair{registered->code, registered->secret}, true, false}});
    ASSERT_TRUE(finish(back));
    EXPECT_EQ(wait_for_console(),
              std::vector<std::string>{R"({"type":"hostOnline","code":)" + std::to_string(registered->code) + "}"});
}

// The engine goes while its connect waits on a server that took the first packet or
// the connection and says nothing: what the attempt holds goes with it.
TEST_P(ServerTaskTest, TheEngineEndsWhileItsConnectWaitsOnASilentServer) {
    const auto loopback = asio::ip::make_address("127.0.0.1");
    asio::ip::tcp::acceptor tcp(io, {loopback, 0});
    asio::ip::udp::socket udp_server(io, {loopback, 0});
    std::optional<asio::ip::tcp::socket> accepted;
    bool heard = false;
    std::array<std::uint8_t, 2048> datagram{};
    asio::ip::udp::endpoint from;
    tcp.async_accept([&](boost::system::error_code ec, asio::ip::tcp::socket s) {
        if (!ec) accepted.emplace(std::move(s));
    });
    udp_server.async_receive_from(asio::buffer(datagram), from, [&](boost::system::error_code ec, std::size_t) {
        heard = !ec;
    });
    const std::string port = std::to_string(GetParam() ? tcp.local_endpoint().port() : udp_server.local_endpoint().port());
    start_engine(config(GetParam() ? "wss://127.0.0.1:" + port + "/" : "127.0.0.1:" + port));
    run_until([&] { return accepted.has_value() || heard; }, kNoHang);
    ASSERT_TRUE(accepted.has_value() || heard);

    release_engine();
    run_until([] { return false; }, 100ms);
    EXPECT_EQ(state_texts(), std::vector<std::string>{R"({"state":"connecting"})"});
    // The servers' handlers run before what they touch goes.
    tcp.close();
    udp_server.close();
    run_until([] { return false; }, 20ms);
}

TEST(ControllerServerTask, QuickFailuresBackOffToTenSeconds) {
    struct Harness : ConnectHarness {} h;
    h.set_up();
    auto cfg = h.config(h.wss_text());
    h.relay->stop();  // nothing listens: every attempt fails at once
    EngineOptions options{.clock = h.clock, .micros = [] { return std::uint64_t{1}; }, .tasks = {}};
    options.relay = cfg;
    options.connect = ConnectOptions{h.clock, &h.udp, TrustAnchors::built_in()};
    auto engine = std::make_shared<ControllerEngine>(h.io.get_executor(), std::move(options));
    std::vector<std::pair<ServerPhase, Clock::time_point>> seen;
    ServerTaskOptions task;
    task.on_server_state = [&](const ServerState& s) { seen.push_back({s.phase, h.clock->now()}); };
    task.random = std::make_shared<ScriptedRandom>(std::vector<std::uint64_t>{0});
    engine->set_server_task(spawn_task(engine->state()->executor(), controller_server_task(engine->state(), task)));

    const std::vector<std::chrono::milliseconds> bases = {500ms, 1s, 2s, 4s, 8s, 10s, 10s};
    for (std::size_t i = 0; i < bases.size(); ++i) {
        h.run_until([&] { return seen.size() >= 2 * i + 2; }, kNoHang);
        ASSERT_EQ(seen.size(), 2 * i + 2);
        ASSERT_EQ(seen.back().first, ServerPhase::disconnected);
        const auto failed_at = seen.back().second;
        h.advance(bases[i]);
        h.run_until([&] { return seen.size() >= 2 * i + 3; }, kNoHang);
        ASSERT_EQ(seen.size(), 2 * i + 3);
        EXPECT_EQ(seen.back().second - failed_at, bases[i]) << "after failure " << i + 1;
    }
    engine.reset();
    h.tear_down();
}

}  // namespace
}  // namespace tovrick::link::test
