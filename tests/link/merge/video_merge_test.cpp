/*
 * Checks the merge on video lanes, where frames may be skipped and waiting is timed. VideoCore
 * hands in items itself and polls on virtual time, which fixes each notice to the millisecond;
 * VideoStreams sends streams through `incoming` to the merge's reader tasks and lets the coroutine
 * merge_paths do the waiting. Both compare short texts from describe, such as D10 or M10. The
 * limits under test include the wait for a missing frame, the 64 pending packets that end it, the
 * 1024 remembered references and the 128-counter replay window.
 */
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <map>

#include "base/trace_capture.hpp"
#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "merge_fakes.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::StreamFeed;
using test::describe;
using test::VirtualTime;

// A video merge fed directly with reader items, pulled on virtual time.
struct VideoCore {
    asio::io_context ctx;
    VirtualTime time;
    PathMerge m;

    // gap_after_10 needs the default, since its first packet is number 10.
    explicit VideoCore(std::uint64_t first_counter = 10)
        : m(ctx.get_executor(), MergeLane{MergeLane::Kind::Video, 0},
            std::make_unique<test::FakeOpener>(true, first_counter), nullptr, MergeOptions{time.clock()}) {}

    // Packet `counter` carries frame number `counter`.
    Result<void> arrive(std::uint64_t counter, int cls, std::uint32_t reference = 0,
                        std::chrono::milliseconds stall = 0ms) {
        ReaderItem item;
        // Registers a new reader for each packet, as if each frame had a stream of its own.
        // `stall` is set by hand because no reader task measures it here.
        item.kind = m.register_reader(false);
        item.result = test::video_frame(counter, static_cast<std::uint32_t>(counter), cls, reference);
        item.stall = stall;
        item.arrival_us = time.clock()->micros();
        return m.accept_path_frame(std::move(item));
    }
    std::string pull() {
        // A dash means that nothing is ready now. A failed poll gives a dash as well, after the
        // expectation has reported it, so drain still ends.
        auto item = m.poll(time.now());
        EXPECT_TRUE(item);
        return item && *item ? describe(**item) : "-";
    }
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        for (std::string s = pull(); s != "-"; s = pull()) out.push_back(s);
        return out;
    }
    // Polls every millisecond for `ms` and keeps what comes, with its time since `from`.
    std::vector<std::pair<int, std::string>> watch(int ms, MergeInstant from) {
        std::vector<std::pair<int, std::string>> seen;
        for (int i = 0; i < ms; ++i) {
            time.advance(1ms);
            if (const std::string s = pull(); s != "-")
                seen.emplace_back(static_cast<int>((time.now() - from) / 1ms), s);
        }
        return seen;
    }
    // 10 delivered, 11 missing, 12 and 13 (following frames) pending.
    void gap_after_10() {
        ASSERT_TRUE(arrive(10, 0));
        ASSERT_EQ(pull(), "D10");
        ASSERT_TRUE(arrive(12, 2));
        ASSERT_TRUE(arrive(13, 2));
        ASSERT_EQ(pull(), "-");
    }
};

// With no round trip set, the first notice comes after 180 ms and repeats follow every 200 ms. The
// waiting notice comes once, at 1000 ms, and does not shift the cadence: the next M10 is at 1180,
// 200 ms after the one at 980.
TEST(VideoMerge, MissingCadenceAndOneWaitingNotice) {
    VideoCore v;
    v.gap_after_10();
    const MergeInstant began = v.time.now();
    EXPECT_EQ(v.m.video_wake_time(), began + 180ms);
    const std::vector<std::pair<int, std::string>> expected{{180, "M10"},  {380, "M10"},  {580, "M10"},
                                                            {780, "M10"},  {980, "M10"},  {1000, "W10"},
                                                            {1180, "M10"}, {1380, "M10"}};
    EXPECT_EQ(v.watch(1400, began), expected);
}

TEST(VideoMerge, WaitsFollowTheRoundTripWithinTheirBounds) {
    struct Case {
        double rtt_ms;
        int first_ms;
        int repeat_ms;
    };
    // The figures fit 1.5 x RTT + 30 ms for the first wait, held between 60 and 800 ms, and 2 x
    // RTT for the repeat, held between 100 and 1000 ms. An RTT of 100 gives 180 and 200, one of
    // 300 gives 480 and 600, while 0 and 1000 run into the bounds.
    for (const Case c : {Case{1000, 800, 1000}, Case{0, 60, 100}, Case{100, 180, 200}, Case{300, 480, 600}}) {
        VideoCore v;
        v.m.set_rtt_ms(c.rtt_ms);
        v.gap_after_10();
        const MergeInstant began = v.time.now();
        std::vector<int> missing;
        // The longest case watches for 1800 ms, long enough for a waiting notice as well, so only
        // the missing notices are kept.
        for (const auto& [at, what] : v.watch(c.first_ms + c.repeat_ms, began))
            if (what[0] == 'M') missing.push_back(at);
        EXPECT_EQ(missing, (std::vector<int>{c.first_ms, c.first_ms + c.repeat_ms})) << c.rtt_ms;
    }
}

TEST(VideoMerge, ProgressOfStreamsInTheMiddleOfAFrameDefersTheNotice) {
    VideoCore v;
    v.gap_after_10();
    const MergeInstant began = v.time.now();
    // Reader 999 hands in no packet; it only reports that bytes arrived. That restarts the wait at
    // 100 ms, so the notice moves from 180 to 100 + 180 = 280 ms.
    ReaderProgress progress{999, std::nullopt, 0ns};
    v.time.advance(100ms);
    v.m.tracker()->record_arrival(progress);
    const auto seen = v.watch(200, began);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (std::pair<int, std::string>{280, "M10"}));
}

// A class 0 packet needs nothing before it, so the merge stops waiting for 11. Frames 12 and 13
// depend on the missing one and come out as skipped before 14 is delivered. With no gap left there
// is no wake time either.
TEST(VideoMerge, SelfContainedPacketEndsTheWaitBySkippingTheGap) {
    VideoCore v;
    v.gap_after_10();
    v.time.advance(50ms);
    trace::Capture capture(trace::Level::debug);
    ASSERT_TRUE(v.arrive(14, 0));
    EXPECT_EQ(v.drain(), (std::vector<std::string>{"S12", "S13", "D14"}));
    const auto jumps = capture.with_message("video: not waiting for missing frames");
    ASSERT_EQ(jumps.size(), 1u);
    // The trace gives the jump from the missing 11 to 12, the first pending packet, not to 14.
    EXPECT_EQ(*jumps[0].field("from"), "11");
    EXPECT_EQ(*jumps[0].field("to"), "12");
    EXPECT_FALSE(v.m.video_wake_time());
}

// 12 to 74 are 63 pending packets, and the merge still waits; 75 makes it 64 and ends the wait.
// Frame 12 then comes out as skipped, since its predecessor 11 was not delivered.
TEST(VideoMerge, SixtyFourPendingPacketsForceTheJump) {
    for (const std::uint64_t last : {74u, 75u}) {
        VideoCore v;
        ASSERT_TRUE(v.arrive(10, 0));
        ASSERT_EQ(v.pull(), "D10");
        for (std::uint64_t c = 12; c <= last; ++c) ASSERT_TRUE(v.arrive(c, 2));
        EXPECT_EQ(v.pull(), last == 75 ? "S12" : "-") << last - 11 << " pending";
    }
}

// 10 to 1034 are 1025 deliveries, so the last 1024 begin at 11 and 10 is forgotten. Frame 1035
// refers to 10 and is skipped; a skipped frame does not push 11 out, so 1036 can still refer to
// it. 1037 only needs 1036.
TEST(VideoMerge, ReferringPacketNeedsItsReferenceAmongTheLast1024Delivered) {
    VideoCore v;
    for (std::uint64_t c = 10; c <= 1034; ++c) ASSERT_TRUE(v.arrive(c, 0));
    EXPECT_EQ(v.drain().size(), 1025u);
    ASSERT_TRUE(v.arrive(1035, 1, 10));
    ASSERT_TRUE(v.arrive(1036, 1, 11));
    ASSERT_TRUE(v.arrive(1037, 2));
    EXPECT_EQ(v.drain(), (std::vector<std::string>{"S1035", "D1036", "D1037"}));
}

TEST(VideoMerge, LateCopiesAreCountedOnlyWhileTheOpenerWouldStillTakeThem) {
    VideoCore v(0);
    ASSERT_TRUE(v.arrive(0, 0));
    ASSERT_TRUE(v.arrive(2, 0));
    EXPECT_EQ(v.drain(), (std::vector<std::string>{"D0", "D2"}));
    // take() gives the packets counted since the last take and how many of them were late, then
    // starts again from zero.
    EXPECT_EQ(v.m.counts()->take(), (std::pair<std::uint32_t, std::uint32_t>{2, 0}));
    ASSERT_TRUE(v.arrive(1, 0));  // jumped over, never opened
    ASSERT_TRUE(v.arrive(2, 0));  // a second copy of a delivered packet
    // Only packet 1 counts: its place in the window is still free, while the second 2 would be
    // refused as a replay.
    EXPECT_EQ(v.m.counts()->take(), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));

    // After 200 the opener's next counter is 201. Counter 50 then has age 150 and is not counted;
    // counter 150 has age 50 and is counted as late.
    ASSERT_TRUE(v.arrive(200, 0));
    EXPECT_EQ(v.drain(), (std::vector<std::string>{"D200"}));
    (void)v.m.counts()->take();
    ASSERT_TRUE(v.arrive(50, 0));   // older than the 128-counter window
    ASSERT_TRUE(v.arrive(150, 0));  // inside it
    EXPECT_EQ(v.m.counts()->take(), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
}

// 40 is overtaken by 41 and 42 but still comes in time to be delivered in order, so the stall
// affects only the counts. 20 ms lies above the 15 ms limit and 10 ms below it; the four packets
// are counted either way.
TEST(VideoMerge, OvertakenPacketIsLateWhenItsStreamLaggedFifteenMilliseconds) {
    for (const auto& [stall, late] : {std::pair{20ms, 1u}, std::pair{10ms, 0u}}) {
        VideoCore v(39);
        ASSERT_TRUE(v.arrive(39, 0));
        ASSERT_EQ(v.pull(), "D39");
        ASSERT_TRUE(v.arrive(41, 2));
        ASSERT_TRUE(v.arrive(42, 2));
        ASSERT_TRUE(v.arrive(40, 2, 0, stall));
        EXPECT_EQ(v.m.counts()->take(), (std::pair<std::uint32_t, std::uint32_t>{4, late}));
        EXPECT_EQ(v.drain(), (std::vector<std::string>{"D40", "D41", "D42"}));
    }
}

TEST(VideoMerge, RefusesWhatIsNoVideoPacket) {
    VideoCore v;
    ReaderItem item;
    item.kind = v.m.register_reader(true);
    MediaHeader cursor;
    cursor.kind = kMediaCursor;
    // Counter 10 is acceptable and the tag is right, so the refusal must come from the header's
    // kind.
    item.result = test::seal(cursor.encode(), 10);
    EXPECT_EQ(v.m.accept_path_frame(std::move(item)).error().text(), "unexpected packet on the video stream");

    ReaderItem forged;
    forged.kind = v.m.register_reader(true);
    Bytes frame = test::video_frame(11, 11, 0);
    // One flipped bit makes the byte sum differ from the tag, while counter 11 is still
    // acceptable.
    frame[30] ^= 1;
    forged.result = frame;
    EXPECT_EQ(v.m.accept_path_frame(std::move(forged)).error().text(), "a session frame failed authentication");
}

// Arrivals are a at 0, b at 5 and 8, and a again at 30 ms. The 25 ms of `a` run from 5, when `b`
// first got ahead of it, to 30. Nothing came from `a` between the two arrivals of `b`, so `b` has
// no lag.
TEST(ArrivalTracker, StallMeasuresLagBehindOtherReaders) {
    VirtualTime time;
    ArrivalTracker tracker(time.clock(), 0);
    ReaderProgress a{1, std::nullopt, 0ns};
    ReaderProgress b{2, std::nullopt, 0ns};
    tracker.record_arrival(a);
    time.advance(5ms);
    tracker.record_arrival(b);
    time.advance(3ms);
    tracker.record_arrival(b);
    time.advance(22ms);
    tracker.record_arrival(a);
    EXPECT_EQ(a.stall, 25ms);
    EXPECT_EQ(b.stall, 0ms);
    // The oldest progress is the smallest of the readers' latest arrivals, here 8 for `b` against
    // 30 for `a`. A finished reader drops out, and with none left there is no value.
    EXPECT_EQ(tracker.oldest_progress(), time.at(8ms));
    tracker.finish(2);
    EXPECT_EQ(tracker.oldest_progress(), time.at(30ms));
    tracker.finish(1);
    EXPECT_FALSE(tracker.oldest_progress());
}

// Streams of one frame each through the reader tasks.
struct VideoStreams : ::testing::Test {
    asio::io_context ctx;
    VirtualTime time;
    std::shared_ptr<PathArrivals> incoming = std::make_shared<PathArrivals>(ctx.get_executor());

    // The feed goes away on return, but the stream shares its queue, so the frame and the end are
    // still there to read. Reading starts only when the test runs ctx.
    void frame_stream(const Bytes& sealed, bool direct) {
        StreamFeed feed(ctx);
        feed.data(test::framed(sealed));
        feed.end();
        incoming->try_push(PathArrival{feed.stream(), direct});
    }
};

// A failure becomes the last entry of the list, so an unexpected error shows up in the same
// comparison as the items.
asio::awaitable<std::vector<std::string>> pull_all(PathMerge& merge) {
    std::vector<std::string> out;
    for (;;) {
        auto item = co_await merge.merge_paths();
        if (!item) {
            out.push_back("error: " + item.error().text());
            co_return out;
        }
        if (!*item) co_return out;
        out.push_back(describe(**item));
    }
}

// The results name the header's frame numbers, 7 and 8, while the opener judges copies by counter.
// The stream without a frame must neither cause an error nor hold up the end, and closing
// `incoming` tells the merge that no more streams will come.
TEST_F(VideoStreams, EndsOnceEveryReaderHandedItsItemIn) {
    PathMerge m(ctx.get_executor(), MergeLane{MergeLane::Kind::Video, 1}, std::make_unique<test::FakeOpener>(true, 0),
                incoming, MergeOptions{time.clock()});
    frame_stream(test::video_frame(0, 7, 0), false);
    frame_stream(test::video_frame(1, 8, 2), true);
    frame_stream(test::video_frame(1, 8, 2), false);  // the other path's copy
    StreamFeed empty(ctx);
    empty.end();
    incoming->try_push(PathArrival{empty.stream(), true});
    incoming->close();
    EXPECT_EQ(test::run(ctx, pull_all(m)), (std::vector<std::string>{"D7", "D8"}));
}

TEST_F(VideoStreams, UnfinishedReadersShareABoundedBuffer) {
    PathMerge m(ctx.get_executor(), MergeLane{MergeLane::Kind::Video, 0}, std::make_unique<test::FakeOpener>(true, 0),
                incoming, MergeOptions{time.clock(), 100000});
    // Announces 200000 bytes against a shared limit of 100000, brings 70000 and then stays open.
    // The reader has to give up, or this stream would keep the merge from ending.
    StreamFeed big(ctx);
    Bytes prefix(4);
    put_le(prefix.data(), 200000, 4);
    big.data(prefix);
    big.data(Bytes(70000, 1));
    incoming->try_push(PathArrival{big.stream(), false});
    frame_stream(test::video_frame(0, 3, 0), true);
    incoming->close();
    trace::Capture capture(trace::Level::debug);
    // Losing a relay stream is not fatal on this lane: the small frame from the other path still
    // comes out, and the failure is only traced.
    EXPECT_EQ(test::run(ctx, pull_all(m)), (std::vector<std::string>{"D3"}));
    const auto lines = capture.with_message("a session stream ended: video readers hold too much unfinished data");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(*lines[0].field("lane"), "Video(0)");
    EXPECT_NE(lines[0].field("source")->find("Frame { direct: false, reader: "), std::string::npos);
}

// Two seconds at 60 fps with a keyframe every 30 frames (and one to close), the others
// referring to their predecessor; odd frames travel on the direct path, which drops
// every tenth frame.
TEST_F(VideoStreams, TwoPathsWithOneDroppingTenPercent) {
    PathMerge m(ctx.get_executor(), MergeLane{MergeLane::Kind::Video, 0}, std::make_unique<test::FakeOpener>(true, 0),
                incoming, MergeOptions{time.clock()});
    std::vector<std::string> expected;
    bool chain_broken = false;
    for (std::uint32_t f = 0; f <= 120; ++f) {
        const bool key = f % 30 == 0;
        const bool direct = f % 2 == 1;
        // Drops 7, 17 and so on up to 117, which are all odd and so belong to the direct path.
        const bool dropped = direct && f % 10 == 7;
        if (key) chain_broken = false;
        if (dropped) {
            // Later frames refer back to the dropped one, directly or through each other, so they
            // are expected as skipped until the next keyframe. Without 7, frames 8 to 29 are lost
            // in this way and 30 is delivered again.
            chain_broken = true;
            continue;
        }
        // The counter equals the frame number, so a dropped frame leaves a counter gap too. For
        // frame 0, f - 1 wraps around, but a keyframe ignores the reference.
        frame_stream(test::video_frame(f, f, key ? 0 : 1, f - 1), direct);
        expected.push_back((chain_broken ? "S" : "D") + std::to_string(f));
    }
    incoming->close();
    std::vector<std::string> merged;
    for (const std::string& item : test::run(ctx, pull_all(m)))
        if (item[0] == 'D' || item[0] == 'S') merged.push_back(item);  // notices depend on timing
    const auto joined = [](const std::vector<std::string>& items) {
        std::string text;
        for (const auto& item : items) text += item + " ";
        return text;
    };
    EXPECT_EQ(joined(merged), joined(expected));
    // 121 frames less the 12 dropped ones; skipped frames count as received.
    EXPECT_EQ(m.counts()->take().first, 109u);
}

// On the real clock: the merge wakes by itself when a missing frame's wait is over.
TEST_F(VideoStreams, WaitingMergeReportsTheMissingFrameWhenItsTimeComes) {
    PathMerge m(ctx.get_executor(), MergeLane{MergeLane::Kind::Video, 0}, std::make_unique<test::FakeOpener>(true, 0),
                incoming);
    m.set_rtt_ms(0);
    frame_stream(test::video_frame(0, 0, 0), false);
    // Counter 1 does not come and `incoming` stays open, so only the merge's own timer can bring
    // the two M0 items.
    frame_stream(test::video_frame(2, 2, 2), false);
    const auto began = std::chrono::steady_clock::now();
    // The lambda has a name because the coroutine uses its captures after the call returns, so it
    // must live until the coroutine is done.
    const auto pull_three = [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        for (int i = 0; i < 3; ++i) {
            auto item = co_await m.merge_paths();
            out.push_back(item && *item ? describe(**item) : "-");
        }
        co_return out;
    };
    EXPECT_EQ(test::run(ctx, pull_three()), (std::vector<std::string>{"D0", "M0", "M0"}));
    // Only a lower bound is checked, since a busy machine can add any delay.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 160ms);  // 60 ms, then 100 ms
}

// On virtual time: the wait ends when the merge's own clock reaches it, with no real
// time passing and nothing else arriving.
TEST_F(VideoStreams, WaitingMergeWakesWhenItsClockReachesTheWait) {
    PathMerge m(ctx.get_executor(), MergeLane{MergeLane::Kind::Video, 0}, std::make_unique<test::FakeOpener>(true, 0),
                incoming, MergeOptions{time.clock()});
    m.set_rtt_ms(0);
    frame_stream(test::video_frame(0, 0, 0), false);
    frame_stream(test::video_frame(2, 2, 2), false);
    std::vector<std::string> out;
    const auto pull_two = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) {
            auto item = co_await m.merge_paths();
            out.push_back(item && *item ? describe(**item) : "-");
        }
    };
    // poll runs what is ready without waiting, and it is repeated because one handler may make
    // another ready. A context that ran out of work needs the restart before it runs again.
    const auto settle = [&] {
        do ctx.restart();
        while (ctx.poll() > 0);
    };
    asio::co_spawn(ctx, pull_two(), asio::detached);
    settle();
    EXPECT_EQ(out, (std::vector<std::string>{"D0"}));
    // One millisecond short of the 60 ms that an RTT of 0 gives.
    time.advance(59ms);
    settle();
    EXPECT_EQ(out, (std::vector<std::string>{"D0"}));
    // Moving the clock only makes the wait due; the merge itself goes on in the settle that
    // follows.
    time.advance(1ms);
    settle();
    EXPECT_EQ(out, (std::vector<std::string>{"D0", "M0"}));
}

// The largest frame the lane admits, sealed by the real sealer: a key frame with the
// reference header whose sealed body is exactly the lane's limit.
Bytes largest_sealed_frame(SecureSealer& sealer) {
    MediaHeader h;
    h.flags = kVideoKeyframe;
    h.seq = 1;
    h.reference = 0;
    Bytes frame(4);
    const Bytes header = h.encode();
    frame.insert(frame.end(), header.begin(), header.end());
    // The plaintext is the lane's limit less the room that sealing takes. The four length bytes
    // come on top, so the sealed result is 4 + kVideoMergeFrameMax bytes long.
    frame.resize(4 + kVideoMergeFrameMax - kSealRoom, 0x5a);
    put_le(frame.data(), frame.size() - 4, 4);
    auto sealed = static_cast<FrameSealer&>(sealer).seal_frame(frame);
    EXPECT_TRUE(sealed.has_value());
    return sealed ? std::move(*sealed) : Bytes{};
}

TEST_F(VideoStreams, LargestFrameArrivesOnOnePathAndOnBoth) {
    for (const bool both : {false, true}) {
        SCOPED_TRACE(both ? "both paths" : "one path");
        Key32 key;
        key.bytes.fill(7);
        SecureSealer sealer(std::make_shared<link::Sealer>(key));
        const Bytes sealed = largest_sealed_frame(sealer);
        ASSERT_EQ(sealed.size(), 4u + kVideoMergeFrameMax);
        // The round before closed its queue, so each round needs a new one.
        incoming = std::make_shared<PathArrivals>(ctx.get_executor());
        PathMerge m(ctx.get_executor(), MergeLane{MergeLane::Kind::Video, 0},
                    std::make_unique<SecureOpener>(std::make_shared<link::Opener>(key, ReplayMode::Window)), incoming,
                    MergeOptions{time.clock()});
        // Both copies are announced before either is read, so both readers hold the whole
        // frame at once.
        std::vector<StreamFeed> feeds;
        for (const bool direct : both ? std::vector{false, true} : std::vector{false}) {
            feeds.emplace_back(ctx);
            incoming->try_push(PathArrival{feeds.back().stream(), direct});
        }
        for (const auto& feed : feeds) {
            feed.data(sealed);
            feed.end();
        }
        incoming->close();
        trace::Capture capture(trace::Level::debug);
        // Both copies carry the same counter, so one D1 is expected either way. The empty capture
        // shows that the default buffer limit has room for two of the largest frames at once.
        EXPECT_EQ(test::run(ctx, pull_all(m)), (std::vector<std::string>{"D1"}));
        EXPECT_TRUE(capture.with_message("a session stream ended: video readers hold too much unfinished data").empty());
    }
}

TEST(VideoLane, LargestFrameLeavesRoomForTheReferenceHeader) {
    const MergeLane video{MergeLane::Kind::Video, 0};
    // The host's largest payload with the 30-byte header, sealed.
    EXPECT_GE(video.max_frame_len(), (32u << 20) - 24 + 30 + 24);
    EXPECT_EQ(video.channel_capacity(), 2u);
    EXPECT_EQ(MergeLane{}.channel_capacity(), 16u);
    EXPECT_EQ(MergeLane{MergeLane::Kind::Bulk}.channel_capacity(), 2u);
}

}  // namespace
}  // namespace tovrick::link
