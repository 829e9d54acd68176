// The direct path of a session that meets through the relay server over QUIC: the host's
// direct endpoint on the socket of its server connection, the tasks of both ends on
// virtual time, everything between them but the direct connection through the server.
#include <gtest/gtest.h>

#include "../lanes/lane_fakes.hpp"
#include "base/trace_capture.hpp"
#include "link/direct/direct_addresses.hpp"
#include "link/direct/direct_controller.hpp"
#include "link/direct/direct_session_feed.hpp"
#include "link/glue/lane_stream_writer.hpp"
#include "link/glue/paths_frame_mirror.hpp"
#include "link/glue/quic_path_connection.hpp"
#include "link/lanes/task_set.hpp"
#include "link/session/receive_filter.hpp"
#include "link/session/session_writer.hpp"
#include "relay_session_rig.hpp"

namespace tovrick::link::e2e {
namespace {

namespace hm = proto::host_msg;

// One end's session around its direct-path task: paths over its QUIC server connection,
// the control writer that mirrors its frames, the merged control lane that takes the
// direct copies too, and the readers that feed the task.
struct DirectEnd {
    std::shared_ptr<SessionPaths> paths;
    std::shared_ptr<DatagramSealing> sealing;
    std::unique_ptr<SecureOpener> datagrams;
    std::shared_ptr<SessionQueue> queue;
    std::optional<SessionQueueHandle> producer;
    std::unique_ptr<MergedLane> control;
    LaneSenders lanes;
    std::shared_ptr<DirectOffers> offers;  // offers on the controller, answers on the host

    DirectEnd(RelayWorld& world, End& end)
        : paths(std::make_shared<SessionPaths>(std::make_shared<QuicPathConnection>(end.peer->link.connection.quic()))),
          sealing(std::make_shared<DatagramSealing>(
              end.id, std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(end.keys->control_datagram.sealer))))),
          datagrams(opener_of(std::move(end.keys->control_datagram.opener))),
          queue(std::make_shared<SessionQueue>(world.strand)),
          producer(SessionQueueHandle(queue)),
          lanes(end.set->senders()),
          offers(std::make_shared<DirectOffers>(world.strand)) {
        SessionWriterState writer{queue, FrameClass::Control, std::make_unique<LaneStreamWriter>(std::move(end.control_out)),
                                  sealer_of(std::move(end.keys->control.sealer)), std::make_shared<PathsFrameMirror>(paths),
                                  std::make_shared<SteadyClock>()};
        asio::co_spawn(world.strand, pump_session_queue(std::move(writer)), asio::detached);
        control = std::make_unique<MergedLane>(world, MergeLane{MergeLane::Kind::Control},
                                               opener_of(std::move(end.keys->control.opener)), std::move(end.set->control),
                                               std::move(end.control_in));
    }

    bool queue_frame(QueuedFrame frame) { return producer && enqueue_frame(*producer, std::move(frame)).has_value(); }
    std::shared_ptr<quic::Connection> direct() const {
        const auto path = std::dynamic_pointer_cast<QuicPathConnection>(paths->current_direct_path());
        return path ? path->connection() : nullptr;
    }
};

// Only the address the server saw, so that no interface of the machine takes part.
GatherInputs observed_only(const proto::SocketAddr& observed, asio::ip::udp::endpoint server) {
    GatherInputs in;
    in.observed = endpoint_of(observed);
    in.server = server;
    in.route = [](const UdpEndpoint&) { return std::optional<IpAddress>{}; };
    in.interfaces = [] { return Result<std::vector<platform::NetInterface>>{}; };
    in.on_caller = true;
    return in;
}

// Offers, answers and media-path announcements travel sealed on the control lanes through
// the server, probes and echoes as control datagrams.
struct RelayDirect : ::testing::Test {
    RelayWorld world{Transport::Quic};
    trace::Capture capture{trace::Level::debug};
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::optional<Session> session;
    std::optional<DirectEnd> host, controller;
    std::shared_ptr<DirectHub> hub;
    std::optional<TaskSet> host_tasks, controller_tasks, readers;

    std::vector<std::pair<std::uint32_t, Clock::time_point>> offers_seen;  // round, when
    std::vector<bool> announced;
    std::vector<proto::HostMsg> other_messages;
    int media_losses = 0;
    bool echo_direct = true;

    void SetUp() override {
        world.run([&]() -> awaitable<void> {
            Session s = co_await open_session(world, std::nullopt, false);
            session.emplace(std::move(s));
        });
        host.emplace(world, session->host);
        controller.emplace(world, session->controller);
        hub = start_direct_endpoint(session->host_peer->link.direct_source());
        ASSERT_NE(hub, nullptr);
        host_tasks.emplace(session->host_peer->link.endpoint->executor());
        controller_tasks.emplace(session->controller_peer->link.endpoint->executor());
        readers.emplace(world.strand);
    }
    void TearDown() override {
        host_tasks.reset();
        controller_tasks.reset();
        readers.reset();
        host->offers->close();
        controller->offers->close();
        world.ctx.restart();
        world.ctx.run_for(50ms);
    }

    awaitable<void> host_messages() {
        (void)co_await host->control->next_delivered();  // the handshake confirmation
        for (;;) {
            auto m = co_await receive_session_message<proto::ControllerMsg>(*host->control->merge, FrameClass::Control);
            if (!m || !*m) co_return;
            (void)feed_controller_direct(**m, *host->offers);
        }
    }
    awaitable<void> controller_messages() {
        for (;;) {
            auto m = co_await receive_session_message<proto::HostMsg>(*controller->control->merge, FrameClass::Control);
            if (!m || !*m) co_return;
            if (const auto* direct = std::get_if<hm::Direct>(&**m)) offers_seen.emplace_back(direct->offer.round, clock->now());
            if (const auto* media = std::get_if<hm::MediaPath>(&**m)) announced.push_back(media->direct);
            if (!feed_host_direct(**m, *controller->offers, *controller->paths)) other_messages.push_back(std::move(**m));
        }
    }
    awaitable<void> host_datagrams(std::shared_ptr<ProbeEchoes> echoes) {
        while (auto d = co_await session->host.set->control_datagrams.receive())
            if (const auto echo = probe_echo(*d, *host->datagrams)) echoes->try_push(*echo);
    }
    awaitable<void> controller_datagrams() {
        while (auto d = co_await session->controller.set->control_datagrams.receive()) {
            if (d->direct && !echo_direct) continue;
            (void)echo_probe(*d, *controller->datagrams, *controller->sealing, *controller->paths);
        }
    }

    void start() {
        auto echoes = std::make_shared<ProbeEchoes>(world.strand);
        auto start = std::make_shared<SessionStart>(world.strand);
        readers->spawn(host_messages());
        readers->spawn(controller_messages());
        readers->spawn(host_datagrams(echoes));
        readers->spawn(controller_datagrams());
        // The host knows where the server saw the controller; the controller only where
        // it saw the controller itself.
        host_tasks->spawn(run_direct_host(DirectHostInputs{
            .session_id = session->host.id,
            .addresses = observed_only(session->incoming->observed, world.server->quic_endpoint()),
            .peer_is_local = peer_on_loopback(session->incoming->peer.ip),
            .hub = hub,
            .send = [this](const proto::HostMsg& m) -> Result<void> {
                if (!host->queue_frame(queued_frame_of(proto::encode_host_frame(m)))) return fail("the session queue is closed");
                return {};
            },
            .media_lost = [this] { ++media_losses; },
            .paths = host->paths,
            .sealing = host->sealing,
            .lanes = host->lanes,
            .answers = host->offers,
            .echoes = echoes,
            .start = start,
            .clock = clock,
        }));
        controller_tasks->spawn(direct_controller_run(DirectControllerInputs{
            .session_id = session->controller.id,
            .addresses = observed_only(session->grant->observed, world.server->quic_endpoint()),
            .peer_is_local = observed_on_loopback(session->grant->observed),
            .endpoint = session->controller_peer->link.endpoint,
            .paths = controller->paths,
            .lanes = controller->lanes,
            .offers = controller->offers,
            .send =
                [this](const proto::ControllerMsg& m) {
                    proto::Bytes body;
                    proto::encode_controller_msg(m, body);
                    EXPECT_TRUE(controller->queue_frame(QueuedFrame{.bytes = std::make_shared<const proto::Bytes>(frame_of(body))}));
                },
            .clock = clock,
        }));
        start->try_push(std::monostate{});
    }

    // Probes and echoes cross real UDP sockets: each virtual step waits for 5 ms of real
    // quiet, so a loaded machine's late datagram is not taken for a lost one.
    bool drive(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step = 20ms) {
        return testing::drive_virtual(world.ctx, *clock, done, limit, step, 5ms);
    }
    bool hold(const std::function<bool()>& broken, std::chrono::milliseconds span) { return !drive(broken, span); }

    bool host_media_direct() const { return host->paths->media().get() != nullptr; }
    bool controller_media_direct() const { return controller->paths->media().get() != nullptr; }
};

TEST_F(RelayDirect, DirectPathOfARelayedSessionFromOfferToFallbackAndNextRound) {
    // The server tells each side its own address: the host's offer names the host's socket.
    const auto host_port = session->host_peer->link.endpoint->local_endpoint().port();
    const auto controller_port = session->controller_peer->link.endpoint->local_endpoint().port();
    EXPECT_EQ(endpoint_of(session->incoming->observed).port(), host_port);
    EXPECT_EQ(endpoint_of(session->grant->observed).port(), controller_port);

    start();
    ASSERT_TRUE(drive([&] { return host_media_direct() && controller_media_direct(); }, 8000ms));
    ASSERT_EQ(offers_seen.size(), 1u);
    EXPECT_EQ(offers_seen[0].first, 1u);
    EXPECT_EQ(announced, (std::vector<bool>{false, true}));
    ASSERT_NE(host->direct(), nullptr);
    ASSERT_NE(controller->direct(), nullptr);
    EXPECT_EQ(host->direct()->remote_address().port(), controller_port);
    EXPECT_EQ(controller->direct()->remote_address().port(), host_port);
    EXPECT_EQ(capture.with_message("direct connection established, media path not yet selected").size(), 2u);

    // Control frames go on both paths now; the controller's merge delivers each once.
    ASSERT_TRUE(host->paths->mirroring());
    const std::vector<proto::HostMsg> chats = {hm::Chat{"host", "one"}, hm::Chat{"host", "two"}, hm::Chat{"host", "three"}};
    for (const auto& chat : chats) ASSERT_TRUE(host->queue_frame(queued_frame_of(proto::encode_host_frame(chat))));
    ASSERT_TRUE(drive([&] { return other_messages.size() >= chats.size(); }, 2000ms, 1ms));
    EXPECT_TRUE(hold([&] { return other_messages.size() > chats.size(); }, 300ms));
    EXPECT_EQ(other_messages, chats);

    // The direct path goes silent: media falls back to the relay and stays there for the
    // 5 s hold although the echoes come back, then qualifies again for 2 s.
    echo_direct = false;
    ASSERT_TRUE(drive([&] { return !host_media_direct() && !controller_media_direct(); }, 3000ms));
    const auto lost_at = clock->now();
    EXPECT_EQ(media_losses, 1);
    EXPECT_EQ(announced.back(), false);
    echo_direct = true;
    EXPECT_TRUE(hold([&] { return host_media_direct(); }, 5000ms));
    ASSERT_TRUE(drive([&] { return host_media_direct() && controller_media_direct(); }, 3000ms));
    EXPECT_GE(clock->now() - lost_at, 7000ms);

    // The controller closes the direct connection: the host offers round 2 two seconds on.
    controller->direct()->close(0, "bye");
    ASSERT_TRUE(drive([&] { return host->direct() == nullptr; }, 2000ms, 1ms));
    const auto closed_at = clock->now();
    EXPECT_FALSE(host_media_direct());
    ASSERT_TRUE(drive([&] { return offers_seen.size() == 2; }, 3000ms));
    EXPECT_EQ(offers_seen[1].first, 2u);
    EXPECT_GE(offers_seen[1].second - closed_at, 1900ms);
    EXPECT_LE(offers_seen[1].second - closed_at, 2200ms);
    ASSERT_TRUE(drive([&] { return host_media_direct() && controller_media_direct(); }, 8000ms));
}

}  // namespace
}  // namespace tovrick::link::e2e
