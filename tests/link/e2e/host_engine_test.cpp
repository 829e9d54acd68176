// A controller made of the link library alone reaches the host engine through the relay
// by its control code, pairs with the pairing code and gets the host's greeting; the host
// writes its audit line when the controller leaves.
#include <gtest/gtest.h>

#include "host_engine_parts.hpp"
#include "link/host/session/link_session_runner.hpp"
#include "pairing_controller.hpp"

namespace tovrick::link::e2e {
namespace {

// The host's side of the link for one announced controller: its session runs on the engine.
awaitable<void> accept_one(RelayWorld& world, RelayPeer& host, std::uint32_t code, LinkSessionRunner& runner) {
    auto incoming = co_await host.next<msg::Incoming>();
    const std::shared_ptr<ServerLink> link(&host.link, [](ServerLink*) {});
    IncomingSession session{incoming.session_id, std::move(incoming.peer), incoming.observed, std::move(incoming.init),
                            link, host.table, nullptr, nullptr, 0, code};
    world.spawn(runner.run_host_session(std::move(session)));
}

class HostEngine : public ::testing::TestWithParam<Transport> {};

TEST_P(HostEngine, APairingControllerIsGreetedAndLeavesAnAuditLine) {
    const Transport transport = GetParam();
    RelayWorld world(transport);
    PairingHooks hooks;
    GreetingDriver driver(desk_hello());
    NoDevices devices;
    Lines audit;
    HostSessionEnv env = hybrid_host_env(hooks, driver, devices, audit);
    auto runner = std::make_shared<LinkSessionRunner>(env, LinkSessionOptions{});
    std::unique_ptr<RelayPeer> host_peer;
    std::optional<GreetedController> controller;

    world.run([&]() -> awaitable<void> {
        proto::ServerRequest registration = proto::server_request::Register{std::nullopt, false, false};
        host_peer = co_await world.join(PeerRoleValue::host, std::move(registration));
        const auto registered = co_await host_peer->next<msg::Registered>();

        world.spawn(accept_one(world, *host_peer, registered.code, *runner));
        std::string pairing_code = "246810";
        auto paired = co_await pair_with_host(world, registered.code, std::move(pairing_code));
        controller.emplace(std::move(paired));
        EXPECT_FALSE(controller->verdict.refusal.has_value());
        const auto* got = std::get_if<proto::host_msg::Hello>(&controller->first);
        require(got != nullptr, "the host's first message isn't Hello");
        EXPECT_EQ(got->hello.hostname, "desk");

        // Leaving: the controller finishes its control lane.
        controller->control_out->finish();
        const bool written = co_await wait_until([&] { return !audit.lines.empty(); }, kNoHang);
        require(written, "no audit line");
    });

    EXPECT_FALSE(hooks.pairing->snapshot().paired.empty());
    ASSERT_EQ(audit.lines.size(), 1u);
    const std::string& line = audit.lines[0];
    EXPECT_NE(line.find(R"("peerName":"peer")"), std::string::npos) << line;
    EXPECT_NE(line.find(transport == Transport::Quic ? R"("transport":"quic")" : R"("transport":"wss")"),
              std::string::npos)
        << line;
    EXPECT_TRUE(line.ends_with(R"("outcome":"ok"})"
                               "\n"))
        << line;
}

INSTANTIATE_TEST_SUITE_P(Transports, HostEngine, ::testing::Values(Transport::Quic, Transport::WebSocket),
                         [](const auto& info) { return info.param == Transport::Quic ? "quic" : "wss"; });

}  // namespace
}  // namespace tovrick::link::e2e
