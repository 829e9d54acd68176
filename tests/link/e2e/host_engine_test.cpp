// A controller made of the link library alone reaches the host engine through the relay
// by its control code, pairs with the pairing code and gets the host's greeting; the host
// writes its audit line when the controller leaves.
#include <gtest/gtest.h>

#include "host_engine_parts.hpp"
#include "link/host/session/link_session_runner.hpp"
#include "link/session/receive_filter.hpp"
#include "relay_session_rig.hpp"

namespace tovrick::link::e2e {
namespace {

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
    std::unique_ptr<RelayPeer> controller_peer;

    world.run([&]() -> awaitable<void> {
        proto::ServerRequest registration = proto::server_request::Register{std::nullopt, false, false};
        host_peer = co_await world.join(PeerRoleValue::host, std::move(registration));
        const auto registered = co_await host_peer->next<msg::Registered>();

        ControllerHandshakeInputs inputs{.static_key = test::controller_static, .intro = test::intro_bytes("Alice")};
        inputs.pairing = ControllerPairing{"246810", registered.code};
        auto pending = initiate_handshake(std::move(inputs));
        require(pending.has_value(), "no handshake");
        proto::ServerRequest connect = proto::server_request::Connect{7, registered.code, std::nullopt, pending->init()};
        controller_peer = co_await world.join(PeerRoleValue::controller, std::move(connect));
        const auto result = co_await controller_peer->next<msg::ConnectResult>();
        require(result.grant.has_value(), "no grant");
        auto incoming = co_await host_peer->next<msg::Incoming>();

        const std::shared_ptr<ServerLink> host_link(&host_peer->link, [](ServerLink*) {});
        IncomingSession session{incoming.session_id, std::move(incoming.peer), incoming.observed,
                                std::move(incoming.init), host_link, host_peer->table, nullptr, nullptr, 0,
                                registered.code};
        world.spawn(runner->run_host_session(std::move(session)));

        // The controller's end: its lanes, the rest of the handshake, then the greeting.
        const std::uint64_t id = result.grant->session_id;
        LaneSet set = new_lane_set(controller_peer->table, id, LaneReads::all());
        auto out = co_await lane_of(world, *controller_peer->lanes, id, LaneKind::control);
        auto in = co_await set.control.receive();
        require(in.has_value(), "no control lane from the host");
        LaneHandshakeStream lanes(*in->stream, *out, *world.lane_clock);
        auto finished = co_await pending->complete(lanes);
        require(finished.has_value(), "the handshake failed");
        EXPECT_FALSE(finished->verdict.refusal.has_value());

        MergedLane control(world, MergeLane{MergeLane::Kind::Control}, opener_of(std::move(finished->keys.control.opener)),
                           std::nullopt, std::move(*in));
        const auto body = co_await control.next_delivered();
        auto greeting = filter_session_message<proto::HostMsg>(body, FrameClass::Control);
        require(greeting && *greeting, "the host's first message didn't decode");
        const auto* got = std::get_if<proto::host_msg::Hello>(&**greeting);
        require(got != nullptr, "the host's first message isn't Hello");
        EXPECT_EQ(got->hello.hostname, "desk");

        // Leaving: the controller finishes its control lane.
        out->finish();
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
