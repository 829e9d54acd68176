// The direct path of a session that meets through the relay server over QUIC: the host
// engine's direct endpoint on the socket of its server connection, the tasks of both ends
// on virtual time, everything between them but the direct connection through the server.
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
#include "host_engine_rig.hpp"
#include "lending_driver.hpp"
#include "pairing_controller.hpp"

namespace tovrick::link::e2e {
namespace {

namespace hm = proto::host_msg;

// The controller's session around its direct-path task: paths over its QUIC server
// connection, the control writer that mirrors its frames, the merged control lane that
// takes the direct copies too, and the readers that feed the task.
struct DirectController {
    GreetedController greeted;
    std::shared_ptr<SessionPaths> paths;
    std::shared_ptr<DatagramSealing> sealing;
    std::unique_ptr<SecureOpener> datagrams;
    std::shared_ptr<SessionQueue> queue;
    std::optional<SessionQueueHandle> producer;
    LaneSenders lanes;
    std::shared_ptr<DirectOffers> offers = nullptr;

    DirectController(RelayWorld& world, GreetedController c)
        : greeted(std::move(c)),
          paths(std::make_shared<SessionPaths>(std::make_shared<QuicPathConnection>(greeted.peer->link.connection.quic()))),
          sealing(std::make_shared<DatagramSealing>(
              greeted.session_id,
              std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(greeted.keys->control_datagram.sealer))))),
          datagrams(opener_of(std::move(greeted.keys->control_datagram.opener))),
          queue(std::make_shared<SessionQueue>(world.strand)),
          producer(SessionQueueHandle(queue)),
          lanes(greeted.set->senders()),
          offers(std::make_shared<DirectOffers>(world.strand)) {
        SessionWriterState writer{queue, FrameClass::Control, std::make_unique<LaneStreamWriter>(std::move(greeted.control_out)),
                                  sealer_of(std::move(greeted.keys->control.sealer)), std::make_shared<PathsFrameMirror>(paths),
                                  std::make_shared<SteadyClock>()};
        asio::co_spawn(world.strand, pump_session_queue(std::move(writer)), asio::detached);
        world.spawn(feed_merge_paths(std::move(greeted.set->control), greeted.control->paths));
    }

    bool queue_frame(QueuedFrame frame) { return producer && enqueue_frame(*producer, std::move(frame)).has_value(); }
    std::shared_ptr<quic::Connection> direct() const { return connection_of(*paths); }
    static std::shared_ptr<quic::Connection> connection_of(const SessionPaths& paths) {
        const auto path = std::dynamic_pointer_cast<QuicPathConnection>(paths.current_direct_path());
        return path ? path->connection() : nullptr;
    }
};

// The host engine's session on virtual time against the controller's direct-path task.
// Offers, answers and media-path announcements travel sealed on the control lanes through
// the server, probes and echoes as control datagrams.
struct RelayDirect : ::testing::Test {
    RelayWorld world{Transport::Quic};
    trace::Capture capture{trace::Level::debug};
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    LendingDriver driver{desk_hello()};
    std::optional<HostEngineRig> host_engine;
    AdmittedSession* host = nullptr;  // the session the engine admitted, lent by its driver
    std::optional<DirectController> controller;
    std::optional<TaskSet> controller_tasks, readers;

    std::vector<std::pair<std::uint32_t, Clock::time_point>> offers_seen;  // round, when
    std::vector<proto::DirectOffer> offers;
    std::vector<bool> announced;
    std::vector<proto::HostMsg> other_messages;
    bool echo_direct = true;

    void SetUp() override {
        HostEngineOptions options;
        options.driver = &driver;
        options.clock = clock;
        options.addresses = observed_only();
        host_engine.emplace(world, std::move(options));
        world.run([&]() -> awaitable<void> {
            const bool registered = co_await wait_until([&] { return host_engine->code.has_value(); }, kNoHang);
            require(registered, "the host didn't register");
            std::string pairing_code = "246810";
            auto greeted = co_await pair_with_host(world, *host_engine->code, std::move(pairing_code));
            controller.emplace(world, std::move(greeted));
            const bool lent = co_await wait_until([&] { return driver.session != nullptr; }, kNoHang);
            require(lent, "the host's driver didn't start");
            host = driver.session;
        });
        controller_tasks.emplace(controller->greeted.peer->link.endpoint->executor());
        readers.emplace(world.strand);
    }
    void TearDown() override {
        controller_tasks.reset();
        readers.reset();
        controller->offers->close();
        // What the aborted tasks use goes only once they unwound.
        world.ctx.restart();
        world.ctx.run_for(50ms);
        controller.reset();
        host_engine.reset();
    }

    // Only the address the server saw, so that no interface of the machine takes part.
    GatherInputs observed_only() const {
        GatherInputs in;
        in.server = world.server->quic_endpoint();
        in.route = [](const UdpEndpoint&) { return std::optional<IpAddress>{}; };
        in.interfaces = [] { return Result<std::vector<platform::NetInterface>>{}; };
        in.on_caller = true;
        return in;
    }

    awaitable<void> controller_messages() {
        const auto merge = controller->greeted.control->merge;
        for (;;) {
            auto m = co_await receive_session_message<proto::HostMsg>(*merge, FrameClass::Control);
            if (!m || !*m) co_return;
            if (const auto* direct = std::get_if<hm::Direct>(&**m)) {
                offers_seen.emplace_back(direct->offer.round, clock->now());
                offers.push_back(direct->offer);
            }
            if (const auto* media = std::get_if<hm::MediaPath>(&**m)) announced.push_back(media->direct);
            if (!feed_host_direct(**m, *controller->offers, *controller->paths)) other_messages.push_back(std::move(**m));
        }
    }
    awaitable<void> controller_datagrams() {
        while (auto d = co_await controller->greeted.set->control_datagrams.receive()) {
            if (d->direct && !echo_direct) continue;
            (void)echo_probe(*d, *controller->datagrams, *controller->sealing, *controller->paths);
        }
    }

    void start() {
        readers->spawn(controller_messages());
        readers->spawn(controller_datagrams());
        // The controller knows only where the server saw it.
        const auto& greeted = controller->greeted;
        GatherInputs addresses = observed_only();
        addresses.observed = endpoint_of(greeted.grant->observed);
        controller_tasks->spawn(direct_controller_run(DirectControllerInputs{
            .session_id = greeted.session_id,
            .addresses = std::move(addresses),
            .peer_is_local = observed_on_loopback(greeted.grant->observed),
            .endpoint = greeted.peer->link.endpoint,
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
        host->link.direct_start->try_push(std::monostate{});
    }

    // Probes and echoes cross real UDP sockets: each virtual step waits for 5 ms of real
    // quiet, so a loaded machine's late datagram is not taken for a lost one.
    bool drive(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step = 20ms) {
        return testing::drive_virtual(world.ctx, *clock, done, limit, step, 5ms);
    }
    bool hold(const std::function<bool()>& broken, std::chrono::milliseconds span) { return !drive(broken, span); }

    std::shared_ptr<quic::Connection> host_direct() const { return DirectController::connection_of(*host->link.paths); }
    bool host_media_direct() const { return host->link.paths->media().get() != nullptr; }
    bool controller_media_direct() const { return controller->paths->media().get() != nullptr; }
    int media_losses() {
        while (host->link.direct_notices->try_pop()) ++losses_;
        return losses_;
    }

private:
    int losses_ = 0;
};

TEST_F(RelayDirect, DirectPathOfARelayedSessionFromOfferToFallbackAndNextRound) {
    // The server tells each side its own address: the host's offer names the host's
    // socket, the one the controller's direct connection reaches.
    const auto controller_port = controller->greeted.peer->link.endpoint->local_endpoint().port();
    EXPECT_EQ(endpoint_of(controller->greeted.grant->observed).port(), controller_port);

    start();
    ASSERT_TRUE(drive([&] { return host_media_direct() && controller_media_direct(); }, 8000ms));
    ASSERT_EQ(offers_seen.size(), 1u);
    EXPECT_EQ(offers_seen[0].first, 1u);
    ASSERT_EQ(offers[0].addrs.size(), 1u);
    EXPECT_EQ(announced, (std::vector<bool>{false, true}));
    ASSERT_NE(host_direct(), nullptr);
    ASSERT_NE(controller->direct(), nullptr);
    EXPECT_EQ(host_direct()->remote_address().port(), controller_port);
    EXPECT_EQ(controller->direct()->remote_address().port(), endpoint_of(offers[0].addrs[0]).port());
    EXPECT_EQ(capture.with_message("direct connection established, media path not yet selected").size(), 2u);

    // Control frames go on both paths now; the controller's merge delivers each once.
    ASSERT_TRUE(host->link.paths->mirroring());
    const std::vector<proto::HostMsg> chats = {hm::Chat{"host", "one"}, hm::Chat{"host", "two"}, hm::Chat{"host", "three"}};
    for (const auto& chat : chats) ASSERT_TRUE(send_host_msg(*host->link.queue, chat).has_value());
    ASSERT_TRUE(drive([&] { return other_messages.size() >= chats.size(); }, 2000ms, 1ms));
    EXPECT_TRUE(hold([&] { return other_messages.size() > chats.size(); }, 300ms));
    EXPECT_EQ(other_messages, chats);

    // The direct path goes silent: media falls back to the relay and stays there for the
    // 5 s hold although the echoes come back, then qualifies again for 2 s.
    echo_direct = false;
    ASSERT_TRUE(drive([&] { return !host_media_direct() && !controller_media_direct(); }, 3000ms));
    const auto lost_at = clock->now();
    EXPECT_EQ(media_losses(), 1);
    EXPECT_EQ(announced.back(), false);
    echo_direct = true;
    EXPECT_TRUE(hold([&] { return host_media_direct(); }, 5000ms));
    ASSERT_TRUE(drive([&] { return host_media_direct() && controller_media_direct(); }, 3000ms));
    EXPECT_GE(clock->now() - lost_at, 7000ms);

    // The controller closes the direct connection: the host offers round 2 two seconds on.
    controller->direct()->close(0, "bye");
    ASSERT_TRUE(drive([&] { return host_direct() == nullptr; }, 2000ms, 1ms));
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
