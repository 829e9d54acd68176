// The host's media writer against fake connections, on virtual time: one frame stream
// per video frame, the direct path's second and the relay's ten, audio datagrams with
// their repeated packets and the wait for send-buffer room, and how failures end it.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../lanes/lane_fakes.hpp"
#include "base/trace_capture.hpp"
#include "link/glue/lane_stream_writer.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/host/session/media_writer.hpp"
#include "link/host/session/video_writer.hpp"
#include "link/lanes/lane_kind.hpp"
#include "link/media/audio_bundle.hpp"
#include "link/media/le_bytes.hpp"
#include "link/media/media_packets.hpp"
#include "link/secure/opener.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::ManualClock;

constexpr std::uint64_t kSession = 0x1122334455667788;

// Waits until its coroutine is cancelled.
asio::awaitable<void> hang() {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// One stream the writer opened, as the far end would see it.
struct StreamLog {
    Bytes written;
    std::size_t writes = 0;
    bool finished = false;
    std::optional<std::uint32_t> reset;
};

// How the writes after a stream's header go.
enum class Writes { deliver, fail, stall };

class LoggedStream final : public LaneSendStream {
public:
    LoggedStream(std::shared_ptr<StreamLog> log, Writes writes) : log_(std::move(log)), writes_(writes) {}
    Result<void> set_priority(std::int32_t) override { return {}; }
    asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) override {
        const bool past_header = log_->writes++ > 0;
        if (past_header && writes_ == Writes::fail) co_return fail("stream reset by peer");
        if (past_header && writes_ == Writes::stall) {
            co_await hang();
            co_return fail("cancelled");
        }
        log_->written.insert(log_->written.end(), bytes.begin(), bytes.end());
        co_return Result<void>{};
    }
    void finish() override { log_->finished = true; }
    void reset(std::uint32_t code) override { log_->reset = code; }

private:
    std::shared_ptr<StreamLog> log_;
    Writes writes_;
};

class LoggedConnection final : public LaneConnection {
public:
    asio::awaitable<Result<LaneSendPtr>> open_uni() override {
        if (open_stalls) {
            co_await hang();
            co_return fail("cancelled");
        }
        if (open_error) co_return std::unexpected(*open_error);
        streams.push_back(std::make_shared<StreamLog>());
        co_return std::make_unique<LoggedStream>(streams.back(), writes);
    }
    asio::awaitable<Result<LaneRecvPtr>> accept_uni() override { co_return fail("not used"); }
    asio::awaitable<Result<std::vector<std::uint8_t>>> recv_datagram() override { co_return fail("not used"); }
    bool closed() const override { return is_closed; }

    Writes writes = Writes::deliver;
    bool open_stalls = false;
    std::optional<Error> open_error;
    bool is_closed = false;
    std::vector<std::shared_ptr<StreamLog>> streams;
};

class FakePath final : public PathConnection {
public:
    Result<void> send_datagram(SharedBytes datagram) override {
        if (send_error) return std::unexpected(*send_error);
        sent.push_back(*datagram);
        return {};
    }
    bool datagram_room(std::size_t) const override { return room; }
    std::shared_ptr<LaneConnection> lanes() override { return frames; }

    std::vector<Bytes> sent;
    bool room = true;
    std::optional<Error> send_error;
    std::shared_ptr<LoggedConnection> frames = std::make_shared<LoggedConnection>();
};

Key32 key_of(std::uint8_t seed) {
    Key32 key;
    key.bytes.fill(seed);
    return key;
}

std::unique_ptr<SecureSealer> sealer_of(std::uint8_t seed) {
    return std::make_unique<SecureSealer>(std::make_shared<Sealer>(key_of(seed)));
}

Bytes video_frame(std::uint32_t seq, std::uint8_t kind = kMediaVideo, std::size_t payload = 200) {
    MediaHeader header;
    header.kind = kind;
    header.seq = seq;
    return build_length_frame(header.encode(), Bytes(payload, static_cast<std::uint8_t>(seq)));
}

Bytes audio_packet(std::uint32_t seq, std::size_t payload) {
    MediaHeader header;
    header.kind = kMediaAudio;
    header.seq = seq;
    return build_length_frame(header.encode(), Bytes(payload, static_cast<std::uint8_t>(seq)));
}

Bytes lane_header(std::uint8_t stream) { return testing::header_bytes(kSession, 2 + stream); }

// The plaintext of one sealed frame that follows a lane header.
Bytes open_frame(const StreamLog& log, Opener& opener) {
    if (log.written.size() < LaneHeader::kSize + 4) return {};
    Bytes sealed(log.written.begin() + LaneHeader::kSize + 4, log.written.end());
    auto plain = open_sealed(opener, sealed);
    if (!plain) return {};
    return Bytes(plain->begin(), plain->end());
}

Bytes body_of(const Bytes& frame) { return Bytes(frame.begin() + 4, frame.end()); }

// The packets of one audio datagram: its clear header checked, its payload opened and
// split into its records, oldest first.
std::vector<Bytes> audio_records(Bytes datagram, Opener& opener) {
    if (datagram.size() < 9 || get_le(datagram.data(), 8) != kSession || datagram[8] != 0) return {};
    auto plain = open_sealed(opener, std::span(datagram).subspan(9));
    if (!plain) return {};
    std::vector<Bytes> records;
    for (std::size_t at = 0; at + 4 <= plain->size();) {
        const std::size_t len = get_le(plain->data() + at, 4);
        records.emplace_back(plain->begin() + at + 4, plain->begin() + at + 4 + len);
        at += 4 + len;
    }
    return records;
}

struct MediaWriterTest : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<LoggedConnection> relay = std::make_shared<LoggedConnection>();
    std::shared_ptr<FakePath> server = std::make_shared<FakePath>();
    std::shared_ptr<FakePath> direct = std::make_shared<FakePath>();
    std::shared_ptr<SessionPaths> paths = std::make_shared<SessionPaths>(server);
    std::array<std::shared_ptr<FrameStreamHistory>, 4> histories;
    std::array<std::optional<FrameSender>, 4> video;
    std::optional<FrameSender> audio;
    std::shared_ptr<std::optional<Result<void>>> result;
    trace::Capture capture{trace::Level::debug};

    // Video on `streams` and audio; queues only where a test adds them.
    void start_writer(std::vector<std::uint8_t> streams, MediaWriterInputs in = {}) {
        in.session_id = kSession;
        for (const auto n : streams) {
            auto [sender, receiver] = make_frame_channel(io.get_executor(), 8);
            video[n] = std::move(sender);
            histories[n] = std::make_shared<FrameStreamHistory>();
            in.video[n] = VideoStreamOutput{std::move(receiver), sealer_of(static_cast<std::uint8_t>(10 + n)), histories[n]};
        }
        auto [sender, receiver] = make_frame_channel(io.get_executor(), kAudioPacketPlaces);
        audio = std::move(sender);
        in.audio = std::move(receiver);
        in.audio_sealer = sealer_of(1);
        in.relay = relay;
        in.paths = paths;
        in.clock = clock;
        result = testing::start(io, run_media_writer(std::move(in)));
    }
    void use_direct() {
        paths->set_direct_path(direct, std::nullopt);
        ASSERT_TRUE(paths->set_media_path(true));
    }
    void send_video(std::uint8_t stream, Bytes frame) {
        ASSERT_EQ(video[stream]->try_send(std::make_shared<const Bytes>(std::move(frame))), FrameOffer::queued);
    }
    void send_audio(Bytes packet) {
        ASSERT_EQ(audio->try_send(std::make_shared<const Bytes>(std::move(packet))), FrameOffer::queued);
    }
    void close_inputs() {
        for (auto& v : video) v.reset();
        audio.reset();
    }
    bool drive(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms,
               std::chrono::milliseconds step = 10ms) {
        return testing::drive_virtual(io, *clock, done, limit, step);
    }
    bool ended() const { return result && result->has_value(); }
    std::size_t logged(std::string_view message) const { return capture.with_message(message).size(); }

    void TearDown() override {
        close_inputs();
        EXPECT_TRUE(drive([&] { return ended(); }, 20000ms)) << "the writer did not end";
    }
};

TEST_F(MediaWriterTest, EachFrameGoesOnAFreshRelayStreamOfItsLaneAndStaysTracked) {
    start_writer({0, 2});
    send_video(0, video_frame(1));
    send_video(2, video_frame(7));
    send_video(0, video_frame(2));
    ASSERT_TRUE(drive([&] { return relay->streams.size() == 3; }));

    std::map<std::uint8_t, Opener> openers;
    openers.emplace(0, Opener(key_of(10), ReplayMode::Strict));
    openers.emplace(2, Opener(key_of(12), ReplayMode::Strict));
    std::map<std::uint8_t, std::vector<Bytes>> plain;
    for (const auto& log : relay->streams) {
        const auto stream = static_cast<std::uint8_t>(log->written.at(8) - 2);
        EXPECT_EQ(Bytes(log->written.begin(), log->written.begin() + 9), lane_header(stream));
        plain[stream].push_back(open_frame(*log, openers.at(stream)));
        EXPECT_TRUE(log->finished);
        EXPECT_FALSE(log->reset);
    }
    EXPECT_EQ(plain[0], (std::vector<Bytes>{body_of(video_frame(1)), body_of(video_frame(2))}));
    EXPECT_EQ(plain[2], (std::vector<Bytes>{body_of(video_frame(7))}));
    EXPECT_EQ(histories[0]->size(), 2u);
    EXPECT_EQ(histories[2]->size(), 1u);
    EXPECT_EQ(histories[0]->release_through(1), 1u);  // tracked under their frame numbers

    close_inputs();
    ASSERT_TRUE(drive([&] { return ended(); }));
    EXPECT_TRUE(result->value());
}

TEST_F(MediaWriterTest, WhatIsNotAVideoPacketIsDroppedAndTheNextFrameStillGoes) {
    auto with = [](Bytes frame, auto&& change) {
        change(frame);
        return frame;
    };
    const std::vector<std::pair<const char*, Bytes>> bad = {
        {"a cursor packet", video_frame(1, kMediaCursor)},
        {"7 bytes", Bytes{3, 0, 0, 0, kMediaVideo, 0, 0}},
        {"a header length of 20", with(video_frame(1), [](Bytes& f) { f[7] = 20; })},
        {"a prefix past the buffer", with(video_frame(1), [](Bytes& f) { put_le(f.data(), f.size() - 3, 4); })},
        {"a prefix short of the buffer", with(video_frame(1), [](Bytes& f) { f.push_back(0); })},
        {"a header past the buffer", with(Bytes(34), [](Bytes& f) {
             put_le(f.data(), 30, 4);
             f[4] = kMediaVideo;
             f[7] = 200;
         })},
    };
    for (const auto& [what, frame] : bad) EXPECT_FALSE(video_frame_number(frame)) << what;
    EXPECT_EQ(video_frame_number(video_frame(0xfffffffe)), 0xfffffffe);

    start_writer({1});
    for (const auto& [what, frame] : bad) send_video(1, frame);
    send_video(1, video_frame(5));
    ASSERT_TRUE(drive([&] { return relay->streams.size() == 1; }));
    EXPECT_EQ(logged("not a video packet"), bad.size());
    Opener opener(key_of(11), ReplayMode::Strict);
    EXPECT_EQ(open_frame(*relay->streams[0], opener), body_of(video_frame(5)));
    EXPECT_FALSE(ended());
}

TEST_F(MediaWriterTest, FramesGoOnTheDirectPathWhileMediaUsesIt) {
    use_direct();
    start_writer({0});
    send_video(0, video_frame(3));
    ASSERT_TRUE(drive([&] { return direct->frames->streams.size() == 1 && direct->frames->streams[0]->finished; }));
    Opener opener(key_of(10), ReplayMode::Strict);
    EXPECT_EQ(open_frame(*direct->frames->streams[0], opener), body_of(video_frame(3)));
    EXPECT_TRUE(relay->streams.empty());
    EXPECT_EQ(histories[0]->size(), 1u);
    EXPECT_EQ(paths->media().get(), direct);
}

TEST_F(MediaWriterTest, ADirectPathThatMissesItsSecondGivesUpMediaAndTheSameFrameGoesOverTheRelay) {
    struct Case {
        const char* what;
        bool open_stalls;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"the open stalls", true, "timed out opening a frame stream on the direct path"},
        {"the write stalls", false, "the direct path stalled: timed out writing a video frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        direct = std::make_shared<FakePath>();
        direct->frames->open_stalls = c.open_stalls;
        direct->frames->writes = Writes::stall;
        relay = std::make_shared<LoggedConnection>();
        use_direct();
        const auto failures = paths->direct_failures().get();
        start_writer({3});
        const auto sent_at = clock->now();
        send_video(3, video_frame(9));
        ASSERT_TRUE(drive([&] { return relay->streams.size() == 1 && relay->streams[0]->finished; }, 3000ms));
        EXPECT_GE(clock->now() - sent_at, 1000ms);
        EXPECT_LT(clock->now() - sent_at, 1100ms);

        Opener opener(key_of(13), ReplayMode::Strict);
        EXPECT_EQ(open_frame(*relay->streams[0], opener), body_of(video_frame(9)));
        const auto lines = capture.with_message("writing video to the direct path failed: " + c.error);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(*lines[0].field("stream"), "3");
        if (!c.open_stalls) {
            EXPECT_EQ(direct->frames->streams.at(0)->reset, 0u);
        }
        EXPECT_EQ(paths->media().get(), nullptr);
        EXPECT_EQ(paths->direct_failures().get(), failures + 1);
        EXPECT_EQ(histories[3]->size(), 1u);
        close_inputs();
        ASSERT_TRUE(drive([&] { return ended(); }));
    }
}

TEST_F(MediaWriterTest, AFailedDirectConnectionThatMediaAlreadyLeftIsNotGivenUpAgain) {
    use_direct();
    direct->frames->open_stalls = true;
    start_writer({0});
    send_video(0, video_frame(1));
    // The direct-path task moves media to the relay while the frame waits for its stream.
    ASSERT_FALSE(drive([] { return false; }, 100ms));
    paths->set_media_path(false);
    ASSERT_TRUE(drive([&] { return relay->streams.size() == 1; }));
    EXPECT_EQ(logged("writing video to the direct path failed: timed out opening a frame stream on the direct path"), 1u);
    EXPECT_EQ(paths->direct_failures().get(), 0u);
}

TEST_F(MediaWriterTest, ARelayWriteThatFailsWhileTheConnectionStandsLosesOnlyThatFrame) {
    struct Case {
        const char* what;
        Writes writes;
        std::string error;
        std::chrono::milliseconds after;
    };
    const std::vector<Case> cases = {
        {"the write fails", Writes::fail, "stream reset by peer", 0ms},
        {"the write stalls", Writes::stall, "timed out writing a video frame", 10000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        relay = std::make_shared<LoggedConnection>();
        relay->writes = c.writes;
        start_writer({0});
        const auto sent_at = clock->now();
        send_video(0, video_frame(4));
        const std::string line = "a video frame couldn't be written: " + c.error;
        ASSERT_TRUE(drive([&] { return logged(line) == 1; }, 12000ms));
        EXPECT_GE(clock->now() - sent_at, c.after);
        EXPECT_EQ(*capture.with_message(line)[0].field("seq"), "4");
        EXPECT_EQ(relay->streams.at(0)->reset, 0u);
        EXPECT_EQ(histories[0]->size(), 0u);

        relay->writes = Writes::deliver;
        send_video(0, video_frame(5));
        ASSERT_TRUE(drive([&] { return relay->streams.size() == 2 && relay->streams[1]->finished; }));
        EXPECT_EQ(histories[0]->size(), 1u);
        EXPECT_FALSE(ended());
        close_inputs();
        ASSERT_TRUE(drive([&] { return ended(); }));
        EXPECT_TRUE(result->value());
    }
}

TEST_F(MediaWriterTest, AClosedRelayOrAFailedOpenEndsTheWholeWriterAtOnce) {
    struct Case {
        const char* what;
        bool closed;
        std::optional<Error> open_error;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a write on a closed connection", true, std::nullopt, "stream reset by peer"},
        {"an open that fails", false, Error{"connection lost"}, "connection lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        relay = std::make_shared<LoggedConnection>();
        relay->writes = Writes::fail;
        relay->is_closed = c.closed;
        relay->open_error = c.open_error;
        start_writer({0, 1});
        send_video(1, video_frame(1));
        // The other stream and the audio channel are still open: the writer ends anyway.
        ASSERT_TRUE(drive([&] { return ended(); }));
        ASSERT_FALSE(result->value());
        EXPECT_EQ(result->value().error().text(), c.error);
        EXPECT_EQ(logged("a video frame couldn't be written: " + c.error), 0u);
        close_inputs();
    }
}

TEST_F(MediaWriterTest, AudioDatagramsRepeatRecentPacketsAndSkipAPacketTooLarge) {
    start_writer({});
    send_audio(audio_packet(1, 100));
    send_audio(audio_packet(2, kAudioPacketMax - kMediaHeaderLen + 1));  // 964 bytes
    send_audio(audio_packet(3, 100));
    ASSERT_TRUE(drive([&] { return server->sent.size() == 2; }));

    const auto too_large = capture.with_message("dropped an audio packet too large for a datagram");
    ASSERT_EQ(too_large.size(), 1u);
    EXPECT_EQ(*too_large[0].field("len"), "964");
    Opener opener(key_of(1), ReplayMode::Strict);
    EXPECT_EQ(audio_records(server->sent[0], opener), (std::vector<Bytes>{body_of(audio_packet(1, 100))}));
    EXPECT_EQ(audio_records(server->sent[1], opener),
              (std::vector<Bytes>{body_of(audio_packet(1, 100)), body_of(audio_packet(3, 100))}));
}

TEST_F(MediaWriterTest, AudioWaitsUpTo40msForSendBufferRoom) {
    start_writer({});
    server->room = false;
    send_audio(audio_packet(1, 50));
    // Room comes back within the wait: the datagram goes once it has.
    ASSERT_FALSE(drive([&] { return !server->sent.empty(); }, 30ms, 1ms));
    server->room = true;
    ASSERT_TRUE(drive([&] { return server->sent.size() == 1; }, 10ms, 1ms));

    server->room = false;
    const auto sent_at = clock->now();
    send_audio(audio_packet(2, 50));
    ASSERT_TRUE(drive([&] { return logged("the datagram send buffer stayed full, dropped a datagram") == 1; },
                      100ms, 1ms));
    EXPECT_GE(clock->now() - sent_at, 40ms);
    server->room = true;
    send_audio(audio_packet(3, 50));
    ASSERT_TRUE(drive([&] { return server->sent.size() == 2; }, 10ms, 1ms));
    // The dropped datagram's packet is still repeated in the next one.
    Opener opener(key_of(1), ReplayMode::Window);
    EXPECT_EQ(audio_records(server->sent[1], opener).size(), 3u);
}

TEST_F(MediaWriterTest, AudioFollowsTheMediaPathAndGoesOnAfterASendError) {
    use_direct();
    direct->send_error = Error{"datagrams disabled"};
    start_writer({});
    send_audio(audio_packet(1, 50));
    ASSERT_TRUE(drive([&] { return logged("dropped an audio packet: datagrams disabled") == 1; }));
    direct->send_error.reset();
    send_audio(audio_packet(2, 50));
    ASSERT_TRUE(drive([&] { return direct->sent.size() == 1; }));
    EXPECT_TRUE(server->sent.empty());
    EXPECT_FALSE(ended());
}

TEST_F(MediaWriterTest, QueuedMessagesGoOutOnTheirLanesAndTheWriterEndsOnceEveryInputHasClosed) {
    auto queue = std::make_shared<SessionQueue>(io.get_executor());
    std::optional<SessionQueueHandle> handle(queue);
    std::array<std::shared_ptr<StreamLog>, 2> logs;
    MediaWriterInputs in;
    for (const auto cls : {FrameClass::Control, FrameClass::Bulk}) {
        auto& log = logs[static_cast<std::size_t>(cls)];
        log = std::make_shared<StreamLog>();
        log->writes = 1;  // past its lane header
        auto& state = cls == FrameClass::Control ? in.control : in.bulk;
        auto lane = std::make_unique<LaneStreamWriter>(std::make_unique<LoggedStream>(log, Writes::deliver));
        state = SessionWriterState{queue, cls, std::move(lane), sealer_of(static_cast<std::uint8_t>(20 + static_cast<int>(cls))),
                                   nullptr, std::make_shared<SteadyClock>()};
    }
    start_writer({0}, std::move(in));
    const Bytes control_body{1, 2, 3}, bulk_body(5000, 9);
    for (const auto& [cls, body] : {std::pair{FrameClass::Control, control_body}, std::pair{FrameClass::Bulk, bulk_body}}) {
        Bytes frame(4);
        put_le(frame.data(), body.size(), 4);
        frame.insert(frame.end(), body.begin(), body.end());
        ASSERT_TRUE(enqueue_frame(*handle, QueuedFrame{proto::SendClass::Ordered, 0, cls,
                                                       std::make_shared<const Bytes>(std::move(frame))}));
    }
    ASSERT_TRUE(drive([&] { return !logs[0]->written.empty() && !logs[1]->written.empty(); }));
    for (std::size_t i = 0; i < 2; ++i) {
        Opener opener(key_of(static_cast<std::uint8_t>(20 + i)), ReplayMode::Strict);
        Bytes sealed(logs[i]->written.begin() + 4, logs[i]->written.end());
        auto plain = open_sealed(opener, sealed);
        ASSERT_TRUE(plain);
        EXPECT_EQ(Bytes(plain->begin(), plain->end()), i == 0 ? control_body : bulk_body);
    }

    // Video and audio end first; the writer waits for the queues too.
    close_inputs();
    ASSERT_FALSE(drive([&] { return ended(); }, 200ms));
    handle.reset();
    ASSERT_TRUE(drive([&] { return ended(); }));
    EXPECT_TRUE(result->value());
    EXPECT_TRUE(logs[0]->finished && logs[1]->finished);
}

}  // namespace
}  // namespace tovrick::link
