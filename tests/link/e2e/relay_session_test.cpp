// A host and a controller meet through the relay server, run the end-to-end handshake on
// their control lanes and exchange sealed messages on every lane.
#include <gtest/gtest.h>

#include "../session/virtual_time.hpp"
#include "base/trace_capture.hpp"
#include "link/session/receive_filter.hpp"
#include "relay_session_rig.hpp"

namespace tovrick::link::e2e {
namespace {

namespace hm = proto::host_msg;
namespace cm = proto::controller_msg;

// A message of no variant this version knows, as a newer peer would send it.
const proto::Bytes kNewerBody = {0x82, 0x18, 0x63, 0x80};

// Video frames on a stream each and a file lane of raw sealed data, from `from` to `to`.
awaitable<void> media_and_files(RelayWorld& world, End& from, End& to) {
    MergedLane video(world, MergeLane{MergeLane::Kind::Video, 1}, opener_of(std::move(to.keys->video[1].opener)),
                     std::move(to.set->video[1]));
    auto video_sealer = sealer_of(std::move(from.keys->video[1].sealer));
    std::vector<proto::Bytes> packets;
    for (std::uint32_t seq = 1; seq <= 3; ++seq) {
        packets.push_back(video_packet(seq, seq == 1));
        auto lane = co_await lane_of(world, from, video_lane(1));
        const std::vector<proto::Bytes> one{packets.back()};
        co_await send_frames(std::move(lane), *video_sealer, one);
    }
    for (const auto& packet : packets) {
        const auto delivered = co_await video.next_delivered();
        EXPECT_EQ(delivered, packet);
    }

    // File data: sealed with one fetch key derived on both sides from the files keys.
    auto file_sealer = sealer_of(Sealer(derive_subkey(from.keys->files_send, 4)));
    const proto::Bytes chunk(70000, 0x42);
    auto file_lane = co_await lane_of(world, from, LaneKind::file);
    const std::vector<proto::Bytes> chunks{chunk};
    co_await send_frames(std::move(file_lane), *file_sealer, chunks);
    auto file = co_await to.set->file.receive();
    if (!file) throw std::runtime_error("no file lane");
    std::array<std::uint8_t, 4> len{};
    auto got = co_await file->stream->read_exact(len);
    EXPECT_TRUE(got.has_value());
    proto::Bytes sealed(get_le(len.data(), 4));
    got = co_await file->stream->read_exact(sealed);
    EXPECT_TRUE(got.has_value());
    auto file_opener = opener_of(Opener(derive_subkey(to.keys->files_recv, 4), ReplayMode::Strict));
    auto opened = file_opener->open(sealed);
    EXPECT_TRUE(opened.has_value());
    if (opened) {
        EXPECT_EQ(proto::Bytes(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(*opened)), chunk);
    }
}

struct PatternCase {
    const char* name;
    std::optional<std::string> pairing;
    bool known_key;
};

class RelaySession : public ::testing::TestWithParam<std::tuple<Transport, PatternCase>> {};

TEST_P(RelaySession, HandshakeThenSealedMessagesOnEveryLaneBothWays) {
    const auto& [transport, pattern] = GetParam();
    RelayWorld world(transport);
    const trace::Capture capture;
    world.run([&]() -> awaitable<void> {
        Session s = co_await open_session(world, pattern.pairing, pattern.known_key);
        End& host = s.host;
        End& controller = s.controller;

        // The host's send queue, filled before its writers start: newest values replace
        // each other and go first, ordered frames keep their order.
        auto queue = std::make_shared<SessionQueue>(world.strand);
        std::optional<SessionQueueHandle> producer{SessionQueueHandle(queue)};
        const std::vector<proto::HostMsg> sent = {
            hm::Cursor{proto::CursorVisibility(proto::CursorVisibilityValue::Inside), proto::CursorRef{1, 10}},
            hm::Chat{"host", "one"},
            hm::Displays{},
            hm::Cursor{proto::CursorVisibility(proto::CursorVisibilityValue::Inside), proto::CursorRef{2, 20}},
            hm::Clipboard{"copied text"},
            hm::Chat{"host", "two"},
        };
        for (const auto& m : sent) EXPECT_TRUE(enqueue_frame(*producer, queued_frame_of(proto::encode_host_frame(m))));
        EXPECT_TRUE(enqueue_frame(*producer, QueuedFrame{.bytes = std::make_shared<const proto::Bytes>(frame_of(kNewerBody))}));
        EXPECT_TRUE(enqueue_frame(*producer, queued_frame_of(proto::encode_host_frame(hm::Chat{"host", "three"}))));

        auto pumped = std::make_shared<std::vector<std::optional<Result<void>>>>(2);
        auto bulk_lane = co_await lane_of(world, host, LaneKind::bulk);
        const std::vector<std::pair<FrameClass, LaneSendPtr*>> writers = {{FrameClass::Control, &host.control_out},
                                                                         {FrameClass::Bulk, &bulk_lane}};
        for (auto [cls, lane] : writers) {
            auto& keys = cls == FrameClass::Control ? host.keys->control : host.keys->bulk;
            SessionWriterState writer{queue, cls, std::make_unique<LaneStreamWriter>(std::move(*lane)),
                                      sealer_of(std::move(keys.sealer)), nullptr, std::make_shared<SteadyClock>()};
            asio::co_spawn(world.strand, pump_session_queue(std::move(writer)),
                           [pumped, cls](std::exception_ptr, Result<void> r) { (*pumped)[static_cast<int>(cls)] = std::move(r); });
        }
        producer.reset();

        MergedLane c_control(world, MergeLane{MergeLane::Kind::Control}, opener_of(std::move(controller.keys->control.opener)),
                             std::nullopt, std::move(controller.control_in));
        MergedLane c_bulk(world, MergeLane{MergeLane::Kind::Bulk}, opener_of(std::move(controller.keys->bulk.opener)),
                          std::move(controller.set->bulk));
        std::vector<proto::HostMsg> on_control;
        for (int i = 0; i < 5; ++i) {
            auto m = co_await receive_session_message<proto::HostMsg>(*c_control.merge, FrameClass::Control);
            EXPECT_TRUE(m.has_value() && m->has_value()) << (m ? "ended" : m.error().text());
            if (m && *m) on_control.push_back(std::move(**m));
        }
        const std::vector<proto::HostMsg> expected_control = {sent[2], sent[3], sent[1], sent[5], hm::Chat{"host", "three"}};
        EXPECT_EQ(on_control, expected_control);
        auto clip = co_await receive_session_message<proto::HostMsg>(*c_bulk.merge, FrameClass::Bulk);
        EXPECT_TRUE(clip && *clip && **clip == sent[4]);
        EXPECT_EQ(capture.with_message("skipping a message from a newer peer").size(), 1u);

        // The controller's lanes towards the host: the confirmation came first on its
        // control lane; a message of the bulk class on the control lane ends the receive.
        MergedLane h_control(world, MergeLane{MergeLane::Kind::Control}, opener_of(std::move(host.keys->control.opener)),
                             std::nullopt, std::move(host.control_in));
        MergedLane h_bulk(world, MergeLane{MergeLane::Kind::Bulk}, opener_of(std::move(host.keys->bulk.opener)),
                          std::move(host.set->bulk));
        const auto confirmation = co_await h_control.next_delivered();
        EXPECT_EQ(confirmation, proto::Bytes{0xa0}) << "the handshake confirmation";
        auto body = [](const proto::ControllerMsg& m) {
            proto::Bytes out;
            proto::encode_controller_msg(m, out);
            return out;
        };
        const cm::Chat chat{"hello"};
        const cm::Clipboard clipboard{"pasted"};
        auto c_control_sealer = sealer_of(std::move(controller.keys->control.sealer));
        const std::vector<proto::Bytes> c_control_bodies{body(cm::Input{}), kNewerBody, body(chat), body(clipboard)};
        co_await send_frames(std::move(controller.control_out), *c_control_sealer, c_control_bodies);
        auto c_bulk_lane = co_await lane_of(world, controller, LaneKind::bulk);
        auto c_bulk_sealer = sealer_of(std::move(controller.keys->bulk.sealer));
        const std::vector<proto::Bytes> c_bulk_bodies{body(clipboard)};
        co_await send_frames(std::move(c_bulk_lane), *c_bulk_sealer, c_bulk_bodies);
        auto first = co_await receive_session_message<proto::ControllerMsg>(*h_control.merge, FrameClass::Control);
        EXPECT_TRUE(first && *first && std::holds_alternative<cm::Input>(**first));
        auto second = co_await receive_session_message<proto::ControllerMsg>(*h_control.merge, FrameClass::Control);
        EXPECT_TRUE(second && *second && **second == proto::ControllerMsg(chat));
        auto wrong = co_await receive_session_message<proto::ControllerMsg>(*h_control.merge, FrameClass::Control);
        EXPECT_FALSE(wrong.has_value());
        if (!wrong) {
            EXPECT_EQ(wrong.error().text(), "a message on the wrong lane");
        }
        auto on_bulk = co_await receive_session_message<proto::ControllerMsg>(*h_bulk.merge, FrameClass::Bulk);
        EXPECT_TRUE(on_bulk && *on_bulk && **on_bulk == proto::ControllerMsg(clipboard));
        EXPECT_EQ(capture.with_message("skipping a message from a newer peer").size(), 2u);

        co_await media_and_files(world, host, controller);
        co_await media_and_files(world, controller, host);

        // Both host writers sent what was queued, finished their lanes and ended well.
        for (auto& p : *pumped) {
            EXPECT_TRUE(p.has_value());
            if (p) {
                EXPECT_TRUE(p->has_value()) << p->error().text();
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(TransportsAndPatterns, RelaySession,
                         ::testing::Combine(::testing::Values(Transport::WebSocket, Transport::Quic),
                                            ::testing::Values(PatternCase{"known_key", std::nullopt, true},
                                                              PatternCase{"unknown_key", std::nullopt, false},
                                                              PatternCase{"pairing", "482193", false})),
                         [](const auto& info) {
                             const bool quic = std::get<0>(info.param) == Transport::Quic;
                             return std::string(quic ? "quic_" : "wss_") + std::get<1>(info.param).name;
                         });

// The lane writer of the session writer, with what the test needs to know of its writes:
// how many started and ended, and when on virtual time the latest one started.
struct WriteProgress {
    std::size_t started = 0;
    std::size_t ended = 0;
    test::VirtualClock::time_point started_at{};
};

class WatchedLaneWriter final : public LaneWriter {
public:
    WatchedLaneWriter(std::unique_ptr<LaneWriter> lane, std::shared_ptr<WriteProgress> progress)
        : lane_(std::move(lane)), progress_(std::move(progress)) {}
    awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) override {
        ++progress_->started;
        progress_->started_at = test::VirtualClock::now();
        auto written = co_await lane_->write_all(bytes);
        ++progress_->ended;
        co_return written;
    }
    awaitable<Result<void>> finish() override { return lane_->finish(); }

private:
    std::unique_ptr<LaneWriter> lane_;
    std::shared_ptr<WriteProgress> progress_;
};

// The controller stops reading the host's control lane. Its relay connection and the
// server run on clocks that stand still, so their room waits never give the stream up:
// the back-pressure reaches the host's writer, whose own clock is virtual. Whether a
// write is blocked for good cannot be seen from outside, so the test takes a write that
// stays pending as blocked and starts over whenever that write ends after all.
TEST(RelayStall, AWriterWhosePeerStopsReadingEndsStalledTenSecondsLater) {
    RelayWorld world(Transport::WebSocket, std::make_shared<ManualClock>());
    world.run([&]() -> awaitable<void> {
        Session s = co_await open_session(world, std::nullopt, false, std::make_shared<ManualClock>());
        auto queue = std::make_shared<SessionQueue>(world.strand);
        SessionQueueHandle producer(queue);
        auto progress = std::make_shared<WriteProgress>();
        SessionWriterState writer{queue, FrameClass::Control,
                                  std::make_unique<WatchedLaneWriter>(std::make_unique<LaneStreamWriter>(std::move(s.host.control_out)), progress),
                                  sealer_of(std::move(s.host.keys->control.sealer)), nullptr,
                                  std::make_shared<test::VirtualTimeClock>()};
        auto pumped = std::make_shared<std::optional<Result<void>>>();
        asio::co_spawn(world.strand, pump_session_queue(std::move(writer)),
                       [pumped](std::exception_ptr, Result<void> r) { *pumped = std::move(r); });

        // Frames of 16 kB fill the relay's frame-counted queues and the byte-counted
        // sockets in the fewest writes.
        const auto frame = std::make_shared<const proto::Bytes>(frame_of(proto::Bytes(16000, 7)));
        std::size_t taken = 0;
        bool stalled = false;
        const std::chrono::seconds a_moment{1}, no_hang = kNoHang;
        std::size_t ended = 0;
        // The queue kept full, until a write is under way.
        const std::function<bool()> writing = [&] {
            while (enqueue_frame(producer, QueuedFrame{.bytes = frame})) ++taken;
            return progress->started > progress->ended;
        };
        const std::function<bool()> moved_on = [&] { return progress->ended != ended; };
        const std::function<bool()> outcome = [&] { return pumped->has_value() || progress->ended != ended; };
        const auto give_up = std::chrono::steady_clock::now() + 3 * kNoHang;
        while (!stalled && std::chrono::steady_clock::now() < give_up) {
            const bool pending = co_await wait_until(writing, a_moment);
            if (!pending) continue;
            ended = progress->ended;
            const auto to_limit = progress->started_at + 9900ms - test::VirtualClock::now();
            if (to_limit > 0ms) test::VirtualClock::advance(to_limit);
            const bool moving = co_await wait_until(moved_on, a_moment);
            if (moving) continue;  // fill again
            EXPECT_FALSE(pumped->has_value()) << "still within the write's 10 s";
            test::VirtualClock::advance(100ms);
            // Virtual timers fire when the loop next runs, which a loaded machine can put
            // off for seconds: wait on the outcome, with a budget only against a hang.
            const bool settled = co_await wait_until(outcome, no_hang);
            EXPECT_TRUE(settled);
            stalled = pumped->has_value();
        }
        if (!stalled) {
            ADD_FAILURE() << "the writer never blocked";
            co_return;
        }
        EXPECT_GT(taken, 64u) << "the relay buffered little before the writer blocked";
        EXPECT_FALSE(pumped->value().has_value());
        if (!pumped->value()) {
            EXPECT_EQ(pumped->value().error().text(), "session writer stalled");
        }
        auto late = enqueue_frame(producer, QueuedFrame{.bytes = frame});
        EXPECT_FALSE(late.has_value());
        if (!late) {
            EXPECT_EQ(late.error(), EnqueueError::Closed);
        }
    }, 120s);
}

}  // namespace
}  // namespace tovrick::link::e2e
