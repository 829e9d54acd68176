#include "host/host_start.hpp"

#include "../../link/net/connect_fixture.hpp"
#include "../config/secret_fixture.hpp"
#include "config/host_table.hpp"
#include "host/host_gate_start.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using config::testing::python_toml;

// The host start against relays started by the test, on virtual time, with
// config.toml in a temporary directory.
class HostStartTest : public config::testing::SecretTest, protected link::test::ConnectHarness {
protected:
    void SetUp() override {
        SecretTest::SetUp();
        set_up();
        relay_settings = std::make_shared<config::RelaySettingsWatch>(settings_for(wss_text()));
    }
    void TearDown() override {
        if (task) task->abort();
        commands->close();
        if (other_relay) other_relay->stop();
        tear_down();
        SecretTest::TearDown();
    }
    static std::shared_ptr<const config::RelaySettings> settings_for(std::string server) {
        auto settings = std::make_shared<config::RelaySettings>();
        settings->server = std::move(server);
        return settings;
    }
    void start_host() {
        if (!gate) gate = open_host_gate(status);
        HostStartOptions options;
        options.connect = link::ConnectOptions{clock, &udp, link::TrustAnchors::built_in()};
        options.relay_settings = relay_settings;
        options.server_config = [this](const config::RelaySettings& s) { return config(s.server); };
        options.connect.random = std::make_shared<link::ScriptedRandom>(std::vector<std::uint64_t>{0});
        task = spawn_host(io.get_executor(), status, gate, slot, commands, options);
    }
    // As at the next process start: the settings read again, nothing remembered.
    void restart_host() {
        task->abort();
        run_until([&] { return task->done(); });
        use_context();
        slot = std::make_shared<ControlCodeSlot>();
        status->modify([](link::HostStatus& s) {
            s = {};
            return true;
        });
        start_host();
    }
    std::optional<std::uint32_t> connected_code() {
        run_until([&] { return status->get().server == link::ServerState::connected() && status->get().code; });
        return status->get().code;
    }
    std::size_t count(const trace::Capture& capture, std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& e : capture.events()) n += e.message.starts_with(prefix) ? 1 : 0;
        return n;
    }
    // Moves virtual time on by `by` and lets the host act on it.
    void wait_virtual(std::chrono::milliseconds by) {
        advance(by, by > 2s ? 1000ms : 50ms);
        run_until([] { return false; }, 50ms);
    }

    link::HostStatusHandle status = std::make_shared<link::HostStatusWatch>(link::HostStatus{});
    std::shared_ptr<HostGate> gate;
    std::shared_ptr<ControlCodeSlot> slot = std::make_shared<ControlCodeSlot>();
    HostCommandSender commands = std::make_shared<link::HostCommandQueue>(io.get_executor());
    std::shared_ptr<config::RelaySettingsWatch> relay_settings;
    std::shared_ptr<relay::RelayServer> other_relay;
    std::optional<link::TaskHandle> task;
};

TEST_F(HostStartTest, TheServersCodeIsSavedKeptAcrossRestartsAndReplacedByNewCode) {
    start_host();
    const auto code = connected_code();
    ASSERT_TRUE(code);
    run_until([&] { return read_file() && python_toml(*read_file()).contains("code"); });
    EXPECT_EQ(python_toml(*read_file())["code"]["code"], *code);
    const auto saved_text = read_file();

    restart_host();
    EXPECT_EQ(connected_code(), code);
    EXPECT_EQ(read_file(), saved_text);  // the same code and secret: nothing to save

    ASSERT_TRUE(commands->try_push(link::HostCommand::NewCode));
    run_until([&] { return status->get().code && status->get().code != code; });
    const auto fresh = status->get().code;
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, code);
    run_until([&] { return python_toml(*read_file())["code"]["code"] == *fresh; });
    EXPECT_EQ(python_toml(*read_file())["code"]["code"], *fresh);
}

TEST_F(HostStartTest, FailedConnectionsBackOffAndAnIncompatibleServerWaitsAMinute) {
    std::uint16_t closed_port = 0;
    {
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closed_port = probe.local_endpoint().port();
    }
    relay_settings->set(settings_for("wss://127.0.0.1:" + std::to_string(closed_port) + "/"));
    trace::Capture capture(trace::Level::warn);
    constexpr std::string_view lost = "host disconnected from the server: ";
    start_host();
    std::size_t attempts = 1;
    for (const auto wait : {500ms, 1000ms, 2000ms, 4000ms}) {
        run_until([&] { return count(capture, lost) == attempts; });
        ASSERT_EQ(count(capture, lost), attempts);
        wait_virtual(wait - 1ms);
        EXPECT_EQ(count(capture, lost), attempts) << "retried before " << wait.count() << " ms";
        wait_virtual(1ms);
        ++attempts;
    }
    const auto server = status->get().server;
    EXPECT_EQ(server.phase, link::ServerPhase::disconnected);
    EXPECT_EQ(server.reason->kind, link::ControllerErrorKind::ServerUnreachable);

    relay::ServerFaults older;
    older.hello_version = proto::kProtocolVersion - 1;  // older than this program speaks
    start_relay(older);
    run_until([&] { return count(capture, lost) == attempts; });
    relay_settings->set(settings_for(wss_text()));
    // The new generation connects at once, whatever the old one's back-off.
    run_until([&] { return status->get().server.reason && status->get().server.reason->kind == link::ControllerErrorKind::Incompatible; });
    ASSERT_TRUE(status->get().server.reason);
    ASSERT_EQ(status->get().server.reason->kind, link::ControllerErrorKind::Incompatible);
    const auto incompatible = count(capture, "host disconnected from the server: protocol version mismatch");
    wait_virtual(59'999ms);
    EXPECT_EQ(count(capture, "host disconnected from the server: protocol version mismatch"), incompatible);
    wait_virtual(1ms);
    run_until([&] { return count(capture, "host disconnected from the server: protocol version mismatch") > incompatible; });
    EXPECT_EQ(count(capture, "host disconnected from the server: protocol version mismatch"), incompatible + 1);
}

TEST_F(HostStartTest, ARelaySettingsChangeStartsANewGeneration) {
    trace::Capture capture(trace::Level::info);
    start_host();
    ASSERT_TRUE(connected_code());
    auto started = relay::RelayServer::start(io.get_executor(), {boost::asio::ip::make_address("127.0.0.1"), 0}, pem);
    ASSERT_TRUE(started);
    other_relay = *started;
    relay_settings->set(settings_for("wss://127.0.0.1:" + std::to_string(other_relay->wss_endpoint().port()) + "/"));
    run_until([&] { return capture.with_message("host connected to the server").size() == 2; });
    EXPECT_EQ(capture.with_message("the relay server settings changed, reconnecting the host").size(), 1u);
    EXPECT_EQ(capture.with_message("host connected to the server").size(), 2u);
    EXPECT_TRUE(connected_code());
}

TEST_F(HostStartTest, StoppingTheHostEndsItsTaskAndLocksTheScreenOfAControlledComputer) {
    start_host();
    ASSERT_TRUE(connected_code());
    std::vector<std::string> actions;
    EndingState ending(EndingSeams{.clock = nullptr,
                                   .start_thread = [](std::function<void()>) -> Result<void> { return {}; },
                                   .end_privacy_with_control = [&] { actions.push_back("privacy"); },
                                   .lock_screen_and_wait = [&] { actions.push_back("lock"); }});
    link::EndingSlot slot;
    ending.ending_track_session(slot, 1);
    stop_host(HostStart{*task, commands, gate}, ending);
    run_until([&] { return task->done(); });
    EXPECT_EQ(actions, std::vector<std::string>{"lock"});
}

}  // namespace
}  // namespace tovrick::host
