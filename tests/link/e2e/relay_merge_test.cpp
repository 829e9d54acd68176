// Merges of a session's lanes over the relay and a second path: a direct QUIC connection
// on loopback, or a fed stream that drops what the test chooses.
#include <gtest/gtest.h>

#include <algorithm>

#include "../merge/merge_fakes.hpp"
#include "../quic/quic_fixture.hpp"
#include "../session/virtual_time.hpp"
#include "link/glue/paths_frame_mirror.hpp"
#include "link/glue/quic_lane_connection.hpp"
#include "link/glue/quic_path_connection.hpp"
#include "link/glue/relay_lane_connection.hpp"
#include "link/paths/control_datagram.hpp"
#include "link/paths/session_paths.hpp"
#include "link/session/receive_filter.hpp"
#include "lent_session.hpp"

namespace tovrick::link::e2e {
namespace {

namespace hm = proto::host_msg;

// A direct QUIC connection of one session on loopback, served by the host's endpoint:
// the controller's lane task feeds the session's channels (marked direct) and the host
// opens lanes on it.
struct DirectQuic {
    std::shared_ptr<quic::Endpoint> host_end, controller_end;
    std::shared_ptr<quic::Connection> host_connection;
    std::shared_ptr<QuicLaneConnection> host_lanes;
    std::optional<TaskSet> controller_lanes;

    ~DirectQuic() {
        controller_lanes.reset();
        host_end->close();
        controller_end->close();
    }
};

awaitable<std::unique_ptr<DirectQuic>> connect_direct(RelayWorld& world, std::uint64_t id, LaneSenders controller) {
    auto d = std::make_unique<DirectQuic>();
    d->host_end = test::loopback_endpoint(world.ctx, world.strand);
    d->controller_end = test::loopback_endpoint(world.ctx, world.strand);
    d->host_end->set_server_config(test::server_config(test::self_signed().key));
    auto connection = d->controller_end->connect(d->host_end->local_endpoint(), "tovrick",
                                                 test::client_config(test::any_cert()));
    if (!connection) throw std::runtime_error(connection.error().text());
    d->host_connection = co_await test::accept_one(*d->host_end);
    auto handshake = co_await (*connection)->handshake();
    if (!handshake) throw std::runtime_error(handshake.error().text());
    d->host_lanes = std::make_shared<QuicLaneConnection>(d->host_connection);
    d->controller_lanes.emplace(world.strand);
    d->controller_lanes->spawn(run_lanes(std::make_shared<QuicLaneConnection>(*connection), world.lane_clock,
                                         id, std::move(controller), std::nullopt));
    co_return d;
}

// The host engine's writer seals `packet` as a frame of video stream 0 and sends it on a
// relay stream of its own: the next one the controller gets.
awaitable<LaneStream> engine_sends(SessionLink& link, GreetedController& controller, Bytes packet) {
    EXPECT_EQ(link.video_frames[0]->try_send(std::make_shared<const Bytes>(std::move(packet))), FrameOffer::queued);
    auto stream = co_await controller.set->video[0].receive();
    if (!stream) throw std::runtime_error("no relayed video stream");
    co_return std::move(*stream);
}

// The sealed frame on `stream`, length prefix included, as its writer wrote it.
awaitable<proto::Bytes> sealed_frame_on(LaneStream& stream) {
    proto::Bytes frame(4);
    auto got = co_await stream.stream->read_exact(frame);
    if (!got) throw std::runtime_error(got.error().text());
    frame.resize(4 + get_le(frame.data(), 4));
    got = co_await stream.stream->read_exact(std::span(frame).subspan(4));
    if (!got) throw std::runtime_error(got.error().text());
    co_return frame;
}

// The host engine's control writer sends on the relay lane and mirrors every frame
// through the session's paths onto the control lane of the direct connection. The
// controller's merge takes both copies of each frame and delivers it once, in order, and
// ends with the host's lanes. Control datagrams take both paths too.
TEST(RelayMerge, ControlTrafficOnBothPathsArrivesOnce) {
    RelayWorld world(Transport::WebSocket);
    LendingDriver driver(desk_hello());
    HostEngineRig host(world, &driver);
    world.run([&]() -> awaitable<void> {
        auto [controller, session] = co_await lent_session(world, host, driver);
        SessionLink& link = session->link;
        const std::uint64_t id = controller.session_id;

        auto direct = co_await connect_direct(world, id, controller.set->senders());
        auto direct_control = co_await lane_of(world, *direct->host_lanes, id, LaneKind::control);
        auto [frames, mirrored] = make_frame_channel(world.strand);
        link.paths->set_direct_path(std::make_shared<QuicPathConnection>(direct->host_connection), std::move(frames));
        auto mirror_ended = std::make_shared<bool>(false);
        asio::co_spawn(world.strand,
                       run_path(std::make_unique<LanePathSendStream>(std::move(direct_control)), std::move(mirrored)),
                       [mirror_ended](std::exception_ptr) { *mirror_ended = true; });
        world.spawn(feed_merge_paths(std::move(controller.set->control), controller.control->paths));

        std::vector<proto::HostMsg> sent;
        for (int i = 0; i < 100; ++i) {
            sent.push_back(hm::Chat{"host", std::to_string(i)});
            for (;;) {
                auto queued_now = send_host_msg(*link.queue, sent.back());
                if (queued_now) break;
                EXPECT_EQ(queued_now.error(), EnqueueError::Full);
                co_await pause(1ms);
            }
        }
        std::vector<proto::HostMsg> received;
        while (received.size() < sent.size()) {
            const auto d = co_await controller.control->next_delivered_item();
            auto m = filter_session_message<proto::HostMsg>(d.plaintext, FrameClass::Control);
            if (m && *m) received.push_back(std::move(**m));
        }
        EXPECT_EQ(received, sent);
        EXPECT_TRUE(link.paths->mirroring()) << "the direct writer failed";

        // The controller's pings go on its relay path; the host's pongs go on both paths
        // under one counter: of each pair of copies the controller's window opens one.
        auto controller_paths =
            std::make_shared<SessionPaths>(std::make_shared<RelayPathConnection>(controller.peer->link.connection.relay()));
        DatagramSealing controller_sealing(
            id, std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(controller.keys->control_datagram.sealer))));
        for (std::uint64_t t = 5; t <= 7; ++t) {
            const proto::ControllerDatagram ping{proto::controller_datagram::Ping{t}};
            send_control_datagram(controller_sealing, *controller_paths, ping);
        }
        auto datagram_opener = opener_of(std::move(controller.keys->control_datagram.opener));
        std::vector<std::uint64_t> opened;
        std::size_t copies = 0;
        const std::function<bool()> all_copies = [&] {
            while (auto got = controller.set->control_datagrams.try_receive()) {
                ++copies;
                if (auto pong = proto::receive_host_datagram(got->datagram, *datagram_opener))
                    opened.push_back(std::get<proto::host_datagram::Pong>(*pong).t);
            }
            return copies >= 6;
        };
        (void)co_await wait_until(all_copies, kNoHang);
        EXPECT_EQ(copies, 6u);
        std::ranges::sort(opened);
        EXPECT_EQ(opened, (std::vector<std::uint64_t>{5, 6, 7}));

        // Removing the direct path lets its writer finish the lane after what is queued.
        link.paths->set_direct_path(nullptr, std::nullopt);
        const std::function<bool()> mirror_done = [&] { return *mirror_ended; };
        const bool finished = co_await wait_until(mirror_done, kNoHang);
        EXPECT_TRUE(finished);

        // The controller leaves: the host's writer finishes its lanes and the merge ends.
        controller.control_out->finish();
        auto last = co_await receive_session_message<proto::HostMsg>(*controller.control->merge, FrameClass::Control);
        EXPECT_TRUE(last && !*last) << "the merge ends with the host's lanes";
    });
}

// What the merge delivers and skips, up to the frame `last`.
awaitable<void> describe_merged(std::shared_ptr<PathMerge> merge, std::shared_ptr<std::vector<std::string>> merged,
                                std::string last) {
    while (merged->empty() || merged->back() != last) {
        auto item = co_await merge->merge_paths();
        if (!item || !*item) {
            merged->push_back(item ? "end" : "error: " + item.error().text());
            co_return;
        }
        const auto text = test::describe(**item);
        if (text[0] == 'D' || text[0] == 'S') merged->push_back(text);  // notices follow the timing
    }
}

// Two seconds of video at 60 fps, a keyframe every 30 frames and one to close, the
// others each depending on its predecessor. The host engine's writer seals every frame
// once; the test takes it off the writer's relay stream and sends it on both paths: the
// direct path drops every tenth frame, the relay every seventh, so frames 33 and 103
// are lost on both and the chain stays broken until the next keyframe. The sender waits
// for each frame to reach the merge before the next, so the outcome does not depend on
// which path is faster.
TEST(RelayMerge, VideoOverBothPathsSkipsWhatBothLost) {
    RelayWorld world(Transport::WebSocket);
    const test::VirtualTime time;
    LendingDriver driver(desk_hello());
    HostEngineRig host(world, &driver);
    world.run([&]() -> awaitable<void> {
        auto [controller, session] = co_await lent_session(world, host, driver);
        SessionLink& link = session->link;
        const std::uint64_t id = controller.session_id;
        auto direct = co_await connect_direct(world, id, controller.set->senders());
        MergedLane video(world, MergeLane{MergeLane::Kind::Video, 0}, opener_of(std::move(controller.keys->video[0].opener)),
                         std::nullopt, std::nullopt, MergeOptions{time.clock()});
        auto merged = std::make_shared<std::vector<std::string>>();
        constexpr std::uint32_t kLast = 120;
        const std::string last = "D" + std::to_string(kLast);
        world.spawn(describe_merged(video.merge, merged, last));

        std::vector<std::string> expected;
        std::uint32_t taken = 0;
        std::uint32_t sent = 0;
        bool chain_broken = false;
        for (std::uint32_t f = 0; f <= kLast; ++f) {
            const bool key = f % 30 == 0;
            const bool on_direct = f % 10 != 3;
            const bool on_relay = f % 7 != 5;
            auto packet = frame_of(video_packet(f, key));
            auto written = co_await engine_sends(link, controller, std::move(packet));
            auto sealed = co_await sealed_frame_on(written);
            const std::vector<proto::Bytes> one{std::move(sealed)};
            if (key) chain_broken = false;
            if (on_relay) {
                auto lane = co_await lane_of(world, *link.relay, id, video_lane(0));
                co_await write_sealed(std::move(lane), one);
            }
            if (on_direct) {
                auto lane = co_await lane_of(world, *direct->host_lanes, id, video_lane(0));
                co_await write_sealed(std::move(lane), one);
            }
            const int copies = (on_relay ? 1 : 0) + (on_direct ? 1 : 0);
            for (int i = 0; i < copies; ++i) {
                auto copy = co_await controller.set->video[0].receive();
                if (!copy) throw std::runtime_error("no video stream");
                video.paths->try_push(path_arrival(std::move(*copy)));
            }
            if (copies == 0) {
                chain_broken = true;
            } else {
                expected.push_back((chain_broken ? "S" : "D") + std::to_string(f));
                ++sent;
                const std::function<bool()> reached = [&] {
                    taken += video.merge->counts()->take().first;
                    return taken >= sent;
                };
                const bool arrived = co_await wait_until(reached, kNoHang);
                if (!arrived) throw std::runtime_error("frame " + std::to_string(f) + " did not reach the merge");
            }
            time.advance(16667us);
        }
        const std::function<bool()> all_merged = [&] { return !merged->empty() && merged->back() == last; };
        (void)co_await wait_until(all_merged, kNoHang);
        const auto joined = [](const std::vector<std::string>& items) {
            std::string text;
            for (const auto& item : items) text += item + " ";
            return text;
        };
        EXPECT_EQ(joined(*merged), joined(expected));
        EXPECT_EQ(taken, kLast + 1 - 2);
    });
}

// Every control frame over the relay and a mirror of them over a second path that runs
// ahead and drops some: the merge delivers each frame once and in order, whichever path
// brought it first.
TEST(RelayMerge, DuplicatedControlTrafficArrivesOnceAndInOrder) {
    RelayWorld world(Transport::WebSocket);
    world.run([&]() -> awaitable<void> {
        Session s = co_await open_session(world, std::nullopt, true);
        const test::StreamFeed second(world.ctx);
        MergedLane merged(world, MergeLane{MergeLane::Kind::Control}, opener_of(std::move(s.controller.keys->control.opener)),
                          std::nullopt, std::move(s.controller.control_in));
        merged.paths->try_push(PathArrival{second.stream(), true});

        auto sealer = sealer_of(std::move(s.host.keys->control.sealer));
        LaneStreamWriter relay_lane(std::move(s.host.control_out));
        SteadyClock clock;
        constexpr int kFrames = 40;
        for (int i = 0; i < kFrames; ++i) {
            proto::Bytes body;
            proto::encode_host_msg(hm::Chat{"host", std::to_string(i)}, body);
            auto sealed = sealer->seal_frame(frame_of(body));
            if (i % 3 != 1) second.data(*sealed);
            auto written = co_await watch_session_writer(relay_lane, std::move(*sealed), clock);
            EXPECT_TRUE(written.has_value());
        }
        (void)co_await relay_lane.finish();
        second.end();
        merged.paths->close();

        std::vector<std::string> texts;
        std::size_t direct = 0;
        for (;;) {
            auto item = co_await merged.merge->merge_paths();
            if (!item || !*item) {
                EXPECT_TRUE(item.has_value()) << item.error().text();
                break;
            }
            const auto& delivered = std::get<Delivered>(**item);
            direct += delivered.direct ? 1 : 0;
            auto m = filter_session_message<proto::HostMsg>(delivered.plaintext, FrameClass::Control);
            EXPECT_TRUE(m && *m);
            if (m && *m) texts.push_back(std::get<hm::Chat>(**m).text);
        }
        std::vector<std::string> expected;
        for (int i = 0; i < kFrames; ++i) expected.push_back(std::to_string(i));
        EXPECT_EQ(texts, expected);
        EXPECT_GT(direct, 0u);
        EXPECT_LT(direct, static_cast<std::size_t>(kFrames));
    });
}

// The merge's frames as "D<seq>" for delivered and "S<frame>" for skipped, until it ends.
awaitable<void> list_frames(std::shared_ptr<PathMerge> merge, std::shared_ptr<std::vector<std::string>> items,
                            std::shared_ptr<bool> done) {
    for (;;) {
        auto item = co_await merge->merge_paths();
        if (!item || !*item) break;
        if (const auto* d = std::get_if<Delivered>(&**item)) items->push_back("D" + std::to_string(media_seq(d->plaintext)));
        if (const auto* k = std::get_if<Skipped>(&**item)) items->push_back("S" + std::to_string(k->frame));
    }
    *done = true;
}

awaitable<void> pace(std::chrono::steady_clock::time_point at) {
    asio::steady_timer timer(co_await asio::this_coro::executor, at);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Two seconds of 60 fps video with a keyframe every 30 frames (and one to close), the
// others referring to their predecessor, every frame sealed by the host engine's writer:
// even frames on its relay streams, odd frames taken off them onto a second path that
// drops every tenth frame. A broken chain is skipped up to the next keyframe. The
// merge's clock stands still, so only arrivals decide.
TEST(RelayMerge, VideoOverTheRelayAndALossySecondPath) {
    RelayWorld world(Transport::WebSocket);
    const test::VirtualTime time;
    LendingDriver driver(desk_hello());
    HostEngineRig host(world, &driver);
    world.run([&]() -> awaitable<void> {
        auto [controller, session] = co_await lent_session(world, host, driver);
        SessionLink& link = session->link;
        MergedLane merged(world, MergeLane{MergeLane::Kind::Video, 0}, opener_of(std::move(controller.keys->video[0].opener)),
                          std::nullopt, std::nullopt, MergeOptions{time.clock()});
        auto items = std::make_shared<std::vector<std::string>>();
        auto done = std::make_shared<bool>(false);
        world.spawn(list_frames(merged.merge, items, done));

        std::vector<std::string> expected;
        bool chain_broken = false;
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t f = 0; f <= 120; ++f) {
            co_await pace(start + f * 16667us);
            const bool key = f % 30 == 0;
            const bool second = f % 2 == 1;
            MediaHeader h;
            h.flags = key ? kVideoKeyframe : 0;
            h.seq = f;
            if (!key) h.reference = f - 1;
            const auto header = h.encode();
            const proto::Bytes payload(200, static_cast<std::uint8_t>(f));
            auto packet = build_length_frame(header, payload);
            auto written = co_await engine_sends(link, controller, std::move(packet));
            if (key) chain_broken = false;
            if (!second) {
                expected.push_back((chain_broken ? "S" : "D") + std::to_string(f));
                merged.paths->try_push(path_arrival(std::move(written)));
                continue;
            }
            auto sealed = co_await sealed_frame_on(written);
            if (f % 10 == 7) {
                chain_broken = true;
                continue;
            }
            expected.push_back((chain_broken ? "S" : "D") + std::to_string(f));
            const test::StreamFeed feed(world.ctx);
            merged.paths->try_push(PathArrival{feed.stream(), true});
            feed.data(std::move(sealed));
            feed.end();
        }
        merged.paths->close();
        const std::function<bool()> merge_ended = [&] { return *done; };
        const bool ended = co_await wait_until(merge_ended, kNoHang);
        EXPECT_TRUE(ended);
        const auto joined = [](const std::vector<std::string>& list) {
            std::string text;
            for (const auto& item : list) text += item + " ";
            return text;
        };
        EXPECT_EQ(joined(*items), joined(expected));
    });
}

}  // namespace
}  // namespace tovrick::link::e2e
