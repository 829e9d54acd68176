// The host started the way the application starts it: a controller made of the link
// library alone reaches it through a real relay by its control code, pairs with the
// pairing code and is greeted by the session driver; when the local user ends the
// session (which also forgets the paired controllers) it is sent `Bye`, and its audit
// line lands beside config.toml.
#include <fstream>
#include <sstream>

#include <boost/asio/thread_pool.hpp>

#include "../../link/e2e/pairing_controller.hpp"
#include "../config/secret_fixture.hpp"
#include "host/host_gate_start.hpp"
#include "host/host_start.hpp"

namespace tovrick::host {
namespace {

namespace e2e = link::e2e;
using namespace std::chrono_literals;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class HostSessionsTest : public config::testing::SecretTest, public ::testing::WithParamInterface<e2e::Transport> {};

TEST_P(HostSessionsTest, AControllerPairsIsGreetedEndedByTheLocalUserAndAudited) {
    // The host's blocking calls run on a pool of the test's, joined before the world goes:
    // a write still running then would hand its answer to an io_context already gone.
    boost::asio::thread_pool blocking(1);
    e2e::RelayWorld world(GetParam());
    auto status = std::make_shared<link::HostStatusWatch>(link::HostStatus{});
    auto gate = open_host_gate(status);
    const std::string pairing_code = gate->pairing()->snapshot().code;
    auto settings = std::make_shared<config::RelaySettings>();
    settings->server = world.server_text();

    HostStartOptions options;
    options.relay_settings = std::make_shared<config::RelaySettingsWatch>(settings);
    options.server_config = [&world](const config::RelaySettings& s) {
        return std::make_shared<link::ServerConfig>(link::ServerConfig{
            s.server, "desk", "Linux", std::nullopt, {link::ServerTrust::PinnedFingerprint{world.fingerprint}}});
    };
    options.connect.random = std::make_shared<link::ScriptedRandom>(std::vector<std::uint64_t>{0});
    options.blocking = blocking.get_executor();
    auto commands = std::make_shared<link::HostCommandQueue>(world.strand);
    world.tasks.push_back(spawn_host(world.strand, status, gate, std::make_shared<ControlCodeSlot>(), commands, options));
    const auto audit_file = dir_ / "session-audit.jsonl";
    std::optional<e2e::GreetedController> controller;

    world.run([&]() -> e2e::awaitable<void> {
        const bool online = co_await e2e::wait_until(
            [&] { return status->get().server == link::ServerState::connected() && status->get().code; }, e2e::kNoHang);
        e2e::require(online, "the host didn't come online");
        std::string typed = pairing_code;
        auto paired = co_await e2e::pair_with_host(world, *status->get().code, std::move(typed));
        controller.emplace(std::move(paired));
        EXPECT_FALSE(controller->verdict.refusal.has_value());
        const auto* hello = std::get_if<proto::host_msg::Hello>(&controller->first);
        e2e::require(hello != nullptr, "the host's first message isn't Hello");
        EXPECT_EQ(hello->hello.version, "1.0.5");

        const auto pairings = gate->pairing()->snapshot().paired;
        EXPECT_EQ(pairings.size(), 1u);
        if (!pairings.empty()) {
            EXPECT_EQ(pairings[0].name, "Alice");
        }

        // The local user ends the session: the controller is told `Bye`, then leaves.
        // (A controller that leaves unasked is noticed only at the host's next write or
        // by the liveness check.)
        (void)commands->try_push(link::HostCommand::KickAll);
        const auto bye = co_await e2e::next_host_msg<proto::host_msg::Bye>(*controller->control);
        EXPECT_EQ(bye.reason, proto::ByeReason(proto::ByeReasonValue::Kicked));
        controller->control_out->finish();
        const bool written = co_await e2e::wait_until([&] { return file_text(audit_file).ends_with("\n"); }, e2e::kNoHang);
        e2e::require(written, "no audit line");
    });
    blocking.join();  // the host's last write (its forgotten code) has ended; its answer waits on the world

    const std::string line = file_text(audit_file);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const std::string transport = GetParam() == e2e::Transport::Quic ? "quic" : "wss";
    EXPECT_NE(line.find(R"("peerName":"peer","peerIp":"127.0.0.1","transport":")" + transport +
                        R"(","accessMode":"hybrid","outcome":"ok"})"),
              std::string::npos)
        << line;
}

INSTANTIATE_TEST_SUITE_P(Transports, HostSessionsTest, ::testing::Values(e2e::Transport::Quic, e2e::Transport::WebSocket),
                         [](const auto& info) { return info.param == e2e::Transport::Quic ? "quic" : "wss"; });

}  // namespace
}  // namespace tovrick::host
