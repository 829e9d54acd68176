// The host engine and a controller meet through the relay server, run the end-to-end
// handshake on their control lanes and exchange sealed messages on every lane.
#include <gtest/gtest.h>

#include "../session/virtual_time.hpp"
#include "base/trace_capture.hpp"
#include "host_engine_rig.hpp"
#include "lending_driver.hpp"
#include "link/session/receive_filter.hpp"
#include "pairing_controller.hpp"

namespace tovrick::link::e2e {
namespace {

namespace hm = proto::host_msg;
namespace cm = proto::controller_msg;

// A message of no variant this version knows, as a newer peer would send it.
const proto::Bytes kNewerBody = {0x82, 0x18, 0x63, 0x80};

// Raw sealed data on a file lane, with one fetch key that both sides derive from their
// files keys.
awaitable<void> file_lane_opens(RelayWorld& world, LaneConnection& from, std::uint64_t id, const Key32& files_send,
                                ChannelReceiver<LaneStream>& to, const Key32& files_recv) {
    auto file_sealer = sealer_of(Sealer(derive_subkey(files_send, 4)));
    const proto::Bytes chunk(70000, 0x42);
    auto file_lane = co_await lane_of(world, from, id, LaneKind::file);
    const std::vector<proto::Bytes> chunks{chunk};
    co_await send_frames(std::move(file_lane), *file_sealer, chunks);
    auto file = co_await to.receive();
    if (!file) throw std::runtime_error("no file lane");
    std::array<std::uint8_t, 4> len{};
    auto got = co_await file->stream->read_exact(len);
    EXPECT_TRUE(got.has_value());
    proto::Bytes sealed(get_le(len.data(), 4));
    got = co_await file->stream->read_exact(sealed);
    EXPECT_TRUE(got.has_value());
    auto file_opener = opener_of(Opener(derive_subkey(files_recv, 4), ReplayMode::Strict));
    auto opened = file_opener->open(sealed);
    EXPECT_TRUE(opened.has_value());
    if (opened) {
        EXPECT_EQ(proto::Bytes(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(*opened)), chunk);
    }
}

// Each body sealed as one frame on `lane`, which stays open.
awaitable<void> write_frames(LaneSendStream& lane, FrameSealer& sealer, const std::vector<proto::Bytes>& bodies) {
    for (const auto& body : bodies) {
        auto sealed = sealer.seal_frame(frame_of(body));
        if (!sealed) throw std::runtime_error(sealed.error().text());
        auto written = co_await lane.write_all(*sealed);
        if (!written) throw std::runtime_error(written.error().text());
    }
}

proto::Bytes controller_body(const proto::ControllerMsg& m) {
    proto::Bytes out;
    proto::encode_controller_msg(m, out);
    return out;
}

// How the controller gets in: it pairs (XXpsk3), it knows the host's key (IK), or the
// host knows its key but it lost the host's (XX).
struct PatternCase {
    const char* name;
    HostProof proof;
    bool paired;
};

HostProof proof_of(const PatternCase& pattern) { return pattern.proof; }

class RelaySession : public ::testing::TestWithParam<std::tuple<Transport, PatternCase>> {};

TEST_P(RelaySession, HandshakeThenSealedMessagesOnEveryLaneBothWays) {
    const auto& [transport, pattern] = GetParam();
    RelayWorld world(transport);
    const trace::Capture capture;
    LendingDriver driver(desk_hello());
    HostEngineOptions options;
    options.driver = &driver;
    options.pairing = pattern.paired ? paired_host() : unpaired_host();
    HostEngineRig host(world, std::move(options));
    world.run([&]() -> awaitable<void> {
        const bool registered = co_await wait_until([&] { return host.code.has_value(); }, kNoHang);
        require(registered, "the host didn't register");
        auto proof = proof_of(pattern);
        auto intro = test::intro_bytes("Alice");
        auto controller = co_await connect_to_host(world, *host.code, std::move(proof), std::move(intro));
        EXPECT_FALSE(controller.verdict.refusal.has_value());
        EXPECT_TRUE(std::holds_alternative<hm::Hello>(controller.first));
        const bool lent = co_await wait_until([&] { return driver.session != nullptr; }, kNoHang);
        require(lent, "the host's driver didn't start");
        AdmittedSession& session = *driver.session;
        SessionLink& link = session.link;
        EXPECT_EQ(session.intro.name, "Alice");
        EXPECT_EQ(session.keys.safety, controller.keys->safety);
        EXPECT_EQ(session.admission, pattern.paired ? Admission::Known : Admission::Paired);
        const auto writers_ended = link.tasks->media_writer->result;
        const auto receive_ended = link.tasks->receive_loop->result;

        // The host's send queue, filled while its writers wait: newest values replace
        // each other and go first, ordered frames keep their order.
        const std::vector<proto::HostMsg> sent = {
            hm::Cursor{proto::CursorVisibility(proto::CursorVisibilityValue::Inside), proto::CursorRef{1, 10}},
            hm::Chat{"host", "one"},
            hm::Displays{},
            hm::Cursor{proto::CursorVisibility(proto::CursorVisibilityValue::Inside), proto::CursorRef{2, 20}},
            hm::Clipboard{"copied text"},
            hm::Chat{"host", "two"},
        };
        for (const auto& m : sent) EXPECT_TRUE(enqueue_frame(*link.queue, queued_frame_of(proto::encode_host_frame(m))));
        EXPECT_TRUE(enqueue_frame(*link.queue, QueuedFrame{.bytes = std::make_shared<const proto::Bytes>(frame_of(kNewerBody))}));
        EXPECT_TRUE(enqueue_frame(*link.queue, queued_frame_of(proto::encode_host_frame(hm::Chat{"host", "three"}))));

        MergedLane c_bulk(world, MergeLane{MergeLane::Kind::Bulk}, opener_of(std::move(controller.keys->bulk.opener)),
                          std::move(controller.set->bulk));
        std::vector<proto::HostMsg> on_control;
        for (int i = 0; i < 5; ++i) {
            auto m = co_await receive_session_message<proto::HostMsg>(*controller.control->merge, FrameClass::Control);
            EXPECT_TRUE(m.has_value() && m->has_value()) << (m ? "ended" : m.error().text());
            if (m && *m) on_control.push_back(std::move(**m));
        }
        const std::vector<proto::HostMsg> expected_control = {sent[2], sent[3], sent[1], sent[5], hm::Chat{"host", "three"}};
        EXPECT_EQ(on_control, expected_control);
        auto clip = co_await receive_session_message<proto::HostMsg>(*c_bulk.merge, FrameClass::Bulk);
        EXPECT_TRUE(clip && *clip && **clip == sent[4]);
        EXPECT_EQ(capture.with_message("skipping a message from a newer peer").size(), 1u);

        // Video frames on a stream each, and file lanes both ways.
        MergedLane video(world, MergeLane{MergeLane::Kind::Video, 1}, opener_of(std::move(controller.keys->video[1].opener)),
                         std::move(controller.set->video[1]));
        for (std::uint32_t seq = 1; seq <= 3; ++seq) {
            const auto packet = video_packet(seq, seq == 1);
            EXPECT_EQ(link.video_frames[1]->try_send(std::make_shared<const Bytes>(frame_of(packet))), FrameOffer::queued);
            const auto delivered = co_await video.next_delivered();
            EXPECT_EQ(delivered, packet);
        }
        co_await file_lane_opens(world, *link.relay, session.session_id, session.keys.files_send, controller.set->file,
                                 controller.keys->files_recv);
        co_await file_lane_opens(world, *controller.peer->lanes, controller.session_id, controller.keys->files_send,
                                 session.lanes.file, session.keys.files_recv);

        // The controller's lanes towards the host: what they carry reaches the driver; a
        // message of the bulk class on the control lane ends the receive loop.
        auto c_control_sealer = sealer_of(std::move(controller.keys->control.sealer));
        const cm::Input input{0, {proto::input_event::ReleaseAll{}}};
        const cm::Chat chat{"hello"};
        const cm::Clipboard clipboard{"pasted"};
        const std::vector<proto::Bytes> c_control_bodies{controller_body(input), kNewerBody, controller_body(chat)};
        co_await write_frames(*controller.control_out, *c_control_sealer, c_control_bodies);
        auto c_bulk_lane = co_await lane_of(world, *controller.peer->lanes, controller.session_id, LaneKind::bulk);
        auto c_bulk_sealer = sealer_of(std::move(controller.keys->bulk.sealer));
        const std::vector<proto::Bytes> c_bulk_bodies{controller_body(clipboard)};
        co_await send_frames(std::move(c_bulk_lane), *c_bulk_sealer, c_bulk_bodies);
        const bool handed = co_await wait_until([&] { return driver.commands.size() >= 3; }, kNoHang);
        require(handed, "the driver didn't get the controller's messages");
        const auto input_at = std::ranges::find_if(driver.commands, [](const SessionCommand& c) {
            return std::holds_alternative<session_command::Input>(c);
        });
        const auto chat_at = std::ranges::find(driver.commands, SessionCommand(session_command::Chat{"hello"}));
        EXPECT_LT(input_at, chat_at) << "the control lane's order";
        EXPECT_NE(chat_at, driver.commands.end());
        EXPECT_EQ(std::ranges::count(driver.commands, SessionCommand(session_command::Clipboard{"pasted"})), 1);
        EXPECT_EQ(capture.with_message("skipping a message from a newer peer").size(), 2u);

        // The host's inputs closed: its writers drain, finish their lanes and end well
        // once the session ends, which the wrong message makes it do.
        for (auto& frames : link.video_frames) frames.reset();
        link.audio_packets.reset();
        const std::vector<proto::Bytes> wrong{controller_body(clipboard)};
        co_await write_frames(*controller.control_out, *c_control_sealer, wrong);
        const bool ended = co_await wait_until([&] { return !host.audit.lines.empty(); }, kNoHang);
        require(ended, "the session didn't end");
        EXPECT_TRUE(receive_ended->has_value());
        if (receive_ended->has_value()) {
            EXPECT_FALSE(receive_ended->value().has_value());
            if (!receive_ended->value()) {
                EXPECT_EQ(receive_ended->value().error().text(), "a message on the wrong lane");
            }
        }
        EXPECT_TRUE(writers_ended->has_value());
        if (writers_ended->has_value()) {
            EXPECT_TRUE(writers_ended->value().has_value()) << writers_ended->value().error().text();
        }
        auto after = co_await receive_session_message<proto::HostMsg>(*controller.control->merge, FrameClass::Control);
        EXPECT_TRUE(after && !*after) << "the host's control lane ends";
    });
}

INSTANTIATE_TEST_SUITE_P(TransportsAndPatterns, RelaySession,
                         ::testing::Combine(::testing::Values(Transport::WebSocket, Transport::Quic),
                                            ::testing::Values(PatternCase{"known_key", KnownHost{noise_crypto::x25519_public(test::host_static)}, true},
                                                              PatternCase{"unknown_key", std::monostate{}, true},
                                                              PatternCase{"pairing", std::string("246810"), false})),
                         [](const auto& info) {
                             const bool quic = std::get<0>(info.param) == Transport::Quic;
                             return std::string(quic ? "quic_" : "wss_") + std::get<1>(info.param).name;
                         });

// The controller stops reading the host's control lane. Its relay connection and the
// server run on clocks that stand still, so their room waits never give the stream up:
// the back-pressure reaches the host's control writer, whose session runs on virtual
// time. Whether a write is blocked for good cannot be seen from outside, so the test
// takes a send queue that stays full as a blocked write, one that started at the
// present virtual instant when the queue took frames since the clock last moved, and
// starts over whenever the queue takes frames again.
TEST(RelayStall, AWriterWhosePeerStopsReadingEndsStalledTenSecondsLater) {
    RelayWorld world(Transport::WebSocket, std::make_shared<ManualClock>());
    LendingDriver driver(desk_hello());
    HostEngineOptions options;
    options.driver = &driver;
    options.clock = std::make_shared<test::VirtualTimeClock>();
    HostEngineRig host(world, std::move(options));
    world.run([&]() -> awaitable<void> {
        const bool registered = co_await wait_until([&] { return host.code.has_value(); }, kNoHang);
        require(registered, "the host didn't register");
        HostProof proof{std::string("246810")};
        auto intro = test::intro_bytes("Alice");
        std::shared_ptr<Clock> still = std::make_shared<ManualClock>();
        auto controller = co_await connect_to_host(world, *host.code, std::move(proof), std::move(intro), std::move(still));
        const bool lent = co_await wait_until([&] { return driver.session != nullptr; }, kNoHang);
        require(lent, "the host's driver didn't start");
        SessionQueueHandle producer = *driver.session->link.queue;
        const auto writers_ended = driver.session->link.tasks->media_writer->result;

        // Frames of 16 kB fill the relay's frame-counted queues and the byte-counted
        // sockets in the fewest writes.
        const auto frame = std::make_shared<const proto::Bytes>(frame_of(proto::Bytes(16000, 7)));
        std::size_t taken = 0;
        const auto fill = [&] {
            while (enqueue_frame(producer, QueuedFrame{.bytes = frame})) ++taken;
        };
        // Whether the queue took frames since `since` frames were taken.
        std::size_t since = 0;
        const std::function<bool()> moved_on = [&] {
            fill();
            return taken != since;
        };
        const std::function<bool()> outcome = [&] { return writers_ended->has_value() || moved_on(); };
        std::size_t at_advance = 0;  // frames taken when the clock last moved
        bool stalled = false;
        const std::chrono::seconds a_moment{1}, no_hang = kNoHang;
        const auto give_up = std::chrono::steady_clock::now() + 3 * kNoHang;
        while (!stalled && std::chrono::steady_clock::now() < give_up) {
            fill();
            since = taken;
            const bool moving = co_await wait_until(moved_on, a_moment);
            if (moving || taken == at_advance) continue;
            at_advance = taken;
            test::VirtualClock::advance(9900ms);
            const bool moving_later = co_await wait_until(moved_on, a_moment);
            if (moving_later) continue;  // fill again
            EXPECT_FALSE(writers_ended->has_value()) << "still within the write's 10 s";
            test::VirtualClock::advance(100ms);
            // Virtual timers fire when the loop next runs, which a loaded machine can put
            // off for seconds: wait on the outcome, with a budget only against a hang.
            const bool settled = co_await wait_until(outcome, no_hang);
            EXPECT_TRUE(settled);
            stalled = writers_ended->has_value();
        }
        if (!stalled) {
            ADD_FAILURE() << "the writer never blocked";
            co_return;
        }
        EXPECT_GT(taken, 64u) << "the relay buffered little before the writer blocked";
        EXPECT_FALSE(writers_ended->value().has_value());
        if (!writers_ended->value()) {
            EXPECT_EQ(writers_ended->value().error().text(), "session writer stalled");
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
