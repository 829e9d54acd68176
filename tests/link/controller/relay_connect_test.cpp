#include <gtest/gtest.h>

#include "../e2e/relay_peers.hpp"
#include "../secure/handshake_harness.hpp"
#include "link/console/console_requests.hpp"
#include "link/controller/connect_to_host.hpp"
#include "link/controller/server_task.hpp"
#include "link/host/session/host_control_lanes.hpp"
#include "link/lanes/open_lane.hpp"
#include "proto/codes.hpp"
#include "proto/hex.hpp"

namespace tovrick::link::e2e {
namespace {

namespace msg = proto::server_msg;

inline awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// A console's connect through a real relay, over QUIC or the WebSocket, to a host
// that answers with its real handshake responder.
class RelayConnectTest : public ::testing::TestWithParam<Transport> {
protected:
    RelayWorld world{GetParam()};
    std::shared_ptr<ConsoleQueue> queue = std::make_shared<ConsoleQueue>(world.ctx.get_executor());
    ConsoleSink sink{queue};
    std::shared_ptr<ControllerEngine> engine;

    void start_engine() {
        EngineOptions options;
        options.relay = std::make_shared<ServerConfig>(ServerConfig{
            world.server_text(), "Alice", "Linux", std::nullopt, {ServerTrust::PinnedFingerprint{world.fingerprint}}});
        options.identity = ControllerIdentity{test::controller_static, "Alice", "Linux"};
        // The host here stops after its handshake; the sessions only hold what they got.
        options.tasks.run_session = hold_session;
        engine = start_controller_engine(world.ctx.get_executor(), std::move(options),
                                         ConsoleCallbacks{std::make_shared<ServerStateNotifier>(sink), {}});
    }
    void TearDown() override { engine.reset(); }

    awaitable<std::string> next_reply() {
        for (int i = 0; i < 4000; ++i) {
            while (auto frame = queue->try_take()) {
                queue->release(frame->cost);
                const auto* text = std::get_if<std::string>(&frame->payload);
                if (text && text->starts_with(R"({"type":"reply")")) co_return *text;
            }
            co_await pause(5ms);
        }
        throw std::runtime_error("no reply");
    }

    // The host's end of one announced session, after the controller's request.
    static awaitable<std::uint64_t> host_answers(RelayWorld& world, RelayPeer& host, std::uint32_t code) {
        auto incoming = co_await host.next<msg::Incoming>();
        LaneSet lanes = new_lane_set(host.table, incoming.session_id, LaneReads::host());
        auto control = co_await open_lane(*host.lanes, *world.lane_clock, incoming.session_id, LaneKind::control);
        if (!control) throw std::runtime_error(control.error().text());
        HostControlLanes stream(lanes.control, **control, *world.lane_clock);
        test::FakeAdmission admission;
        admission.code = "246810";
        HostHandshakeInputs inputs{test::host_static, code, admission};
        auto result = co_await respond_handshake(incoming.init, stream, inputs);
        if (!result) throw std::runtime_error("host: " + result.error().text());
        co_return proto::decode_handshake_init(incoming.init)->pattern.wire();
    }
};

INSTANTIATE_TEST_SUITE_P(Transports, RelayConnectTest, ::testing::Values(Transport::Quic, Transport::WebSocket),
                         [](const auto& info) { return info.param == Transport::Quic ? "Quic" : "WebSocket"; });

TEST_P(RelayConnectTest, PairsOnTheFirstConnectAndUsesTheHostKeyOnTheSecond) {
    start_engine();
    world.run([&]() -> awaitable<void> {
        proto::ServerRequest registration = proto::server_request::Register{std::nullopt, false, false};
        auto host = co_await world.join(proto::PeerRoleValue::host, std::move(registration));
        const auto registered = co_await host->next<msg::Registered>();
        while (!engine->state()->server_link()) co_await pause(5ms);
        ConsoleContext context{JsonText{}, engine, std::make_shared<ConsoleRequests>(sink), sink};
        const std::string code = proto::format_code(registered.code);

        engine->handle_console_message(context, R"({"id":1,"cmd":"connect","ch":3,"code":")" + code +
                                                    R"(","pairing":"246 810"})");
        const auto first_pattern = co_await host_answers(world, *host, registered.code);
        const auto first = co_await next_reply();
        EXPECT_EQ(first_pattern, 2u);
        const std::string host_key = proto::to_hex(noise_crypto::x25519_public(test::host_static));
        EXPECT_TRUE(first.starts_with(R"({"type":"reply","id":1,"ok":{"sid":1,"code":")" + code + R"(","hostName":)"))
            << first;
        EXPECT_NE(first.find(R"("hostKey":")" + host_key + R"(")"), std::string::npos) << first;

        engine->handle_console_message(context, R"({"id":2,"cmd":"connect","ch":4,"code":")" + code +
                                                    R"(","hostKey":")" + host_key + R"("})");
        const auto second_pattern = co_await host_answers(world, *host, registered.code);
        const auto second = co_await next_reply();
        EXPECT_EQ(second_pattern, 0u) << "the saved key makes it IK";
        EXPECT_TRUE(second.starts_with(R"({"type":"reply","id":2,"ok":{"sid":2,)")) << second;
        EXPECT_EQ(engine->state()->with_sessions([](auto& table) { return table.size(); }), 2u);
    });
}

}  // namespace
}  // namespace tovrick::link::e2e
