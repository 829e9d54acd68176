/*
 * Checks the merge on its ordered lanes, where frames must come out strictly by counter. Stream
 * tests load relay and direct feeds and run pull_all, which awaits merge_paths until it ends or
 * fails; OrderedCore leaves out streams and readers and calls accept_path_frame and poll itself.
 * The cases show the unequal roles of the two paths: relay frames must arrive in order, relay
 * faults fail the merge and the relay's end finishes it, while early direct frames wait and an
 * oversized direct frame is only traced.
 */
#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "merge_fakes.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
using test::framed;
using test::seal;
using test::StreamFeed;

// The counter's low byte leads the plaintext, so a delivered frame shows which counter it had.
Bytes message(std::uint64_t counter) { return framed(seal(Bytes{static_cast<std::uint8_t>(counter), 1, 2}, counter)); }

// Everything the merge yields until it ends or fails: the first byte of each delivered
// plaintext, then the error text, if any.
struct Pulled {
    std::vector<int> delivered;
    std::vector<bool> direct;
    std::optional<std::string> error;
};

asio::awaitable<Pulled> pull_all(PathMerge& merge) {
    Pulled out;
    for (;;) {
        auto item = co_await merge.merge_paths();
        if (!item) {
            out.error = item.error().text();
            co_return out;
        }
        if (!*item) co_return out;
        // std::get throws on any other kind of item, so a skip or a notice on an ordered lane
        // would fail the test.
        const auto& d = std::get<Delivered>(**item);
        out.delivered.push_back(d.plaintext.at(0));
        out.direct.push_back(d.direct);
    }
}

// `merge` starts the relay reader at once, while `add_direct` announces the direct stream through
// `incoming` for the merge to pick up. A test that runs a second merge gives `relay` a new feed
// first, so the two do not share a queue.
struct OrderedFixture : ::testing::Test {
    asio::io_context ctx;
    std::shared_ptr<PathArrivals> incoming = std::make_shared<PathArrivals>(ctx.get_executor());
    StreamFeed relay{ctx};
    StreamFeed direct{ctx};

    std::unique_ptr<PathMerge> merge(std::uint64_t start = 0, MergeLane lane = {}) {
        auto m = std::make_unique<PathMerge>(ctx.get_executor(), lane, std::make_unique<test::FakeOpener>(false, start),
                                             incoming);
        EXPECT_TRUE(m->spawn_path_reader(relay.stream(), false));
        return m;
    }
    void add_direct() { incoming->try_push(PathArrival{direct.stream(), true}); }
};

// Each counter comes twice and must come out once. The direct stream gets no end, so the relay's
// end has to be enough to finish the merge.
TEST_F(OrderedFixture, DuplicatedTrafficIsDeliveredOnceInOrder) {
    auto m = merge();
    add_direct();
    for (std::uint64_t c = 0; c < 3; ++c) direct.data(message(c));
    for (std::uint64_t c = 0; c < 3; ++c) relay.data(message(c));
    relay.end();
    incoming->close();
    const Pulled p = test::run(ctx, pull_all(*m));
    EXPECT_FALSE(p.error);
    EXPECT_EQ(p.delivered, (std::vector<int>{0, 1, 2}));
}

// The strict opener takes only the next counter, so direct frame 5 must be held until 3 and 4 have
// been opened. `incoming` stays open, which must not keep the merge from ending.
TEST_F(OrderedFixture, DirectFrameAheadWaitsForItsPredecessors) {
    auto m = merge(3);
    add_direct();
    direct.data(message(5));
    direct.data(message(3));
    relay.data(message(3));
    relay.data(message(4));
    relay.data(message(5));
    relay.end();
    const Pulled p = test::run(ctx, pull_all(*m));
    EXPECT_FALSE(p.error);
    EXPECT_EQ(p.delivered, (std::vector<int>{3, 4, 5}));
}

// The expected text is not the one FakeOpener gives, so the merge itself must check the relay's
// order before it opens the frame.
TEST_F(OrderedFixture, RelayOutOfOrderIsFatal) {
    auto m = merge(3);
    relay.data(message(4));
    const Pulled p = test::run(ctx, pull_all(*m));
    EXPECT_EQ(p.error, "a session frame was dropped or reordered");
}

TEST_F(OrderedFixture, SecondRelayStreamIsRefused) {
    // This already gave the lane its relay reader, so the next one is refused with an error that
    // names the lane.
    auto m = merge();
    const auto second = m->spawn_path_reader(relay.stream(), false);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "the relay opened Control twice");
    auto bulk = merge(0, MergeLane{MergeLane::Kind::Bulk});
    EXPECT_EQ(bulk->spawn_path_reader(relay.stream(), false).error().text(), "the relay opened Bulk twice");
}

TEST_F(OrderedFixture, OversizedFrameIsFatalOnTheRelayAndOnlyTracedOnTheDirectPath) {
    const Bytes too_long{0x01, 0x00, 0x01, 0x00};  // 65537
    {
        auto m = merge();
        relay.data(too_long);
        EXPECT_EQ(test::run(ctx, pull_all(*m)).error, "message too large: 65537 bytes");
    }
    StreamFeed relay2(ctx);
    relay = relay2;
    auto m = merge();
    trace::Capture capture(trace::Level::debug);
    ASSERT_TRUE(m->spawn_path_reader(direct.stream(), true));
    direct.data(too_long);
    direct.data(Bytes(100, 0));
    ctx.poll();  // the direct reader hands in its failure first
    // The relay is fed only now, because its end finishes the merge and could do so before the
    // direct failure is traced.
    relay.data(message(0));
    relay.end();
    const Pulled p = test::run(ctx, pull_all(*m));
    EXPECT_FALSE(p.error);
    EXPECT_EQ(p.delivered, (std::vector<int>{0}));
    const auto lines = capture.with_message("a session stream ended: message too large: 65537 bytes");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(*lines[0].field("lane"), "Control");
    EXPECT_EQ(*lines[0].field("source"), "Direct");
}

TEST_F(OrderedFixture, StreamsThatEndInsideAFrameFail) {
    // The first cut stops inside the 4-byte length; the second announces 16 bytes and brings two.
    // An end between frames would be a normal end.
    for (const Bytes& cut : {Bytes{0x10, 0x00}, Bytes{0x10, 0, 0, 0, 1, 2}}) {
        StreamFeed feed(ctx);
        relay = feed;
        auto m = merge();
        relay.data(cut);
        relay.end();
        EXPECT_EQ(test::run(ctx, pull_all(*m)).error, "unexpected end of file");
    }
}

TEST_F(OrderedFixture, TooShortAndUnopenableFramesFail) {
    auto m = merge();
    // One byte less than the 16-byte tag and the 8-byte counter need together.
    relay.data(framed(Bytes(23, 0)));
    EXPECT_EQ(test::run(ctx, pull_all(*m)).error, "a session frame is too short");

    StreamFeed feed(ctx);
    relay = feed;
    auto m2 = merge();
    Bytes forged = seal(Bytes{1, 2, 3}, 0);
    // 1 becomes 0xfe, so the byte sum is 259 mod 256 = 3 while the tag says 6. Counter 0 is still
    // the next one, so only the tag can be at fault.
    forged[0] ^= 0xff;
    relay.data(framed(forged));
    EXPECT_EQ(test::run(ctx, pull_all(*m2)).error, "a session frame failed authentication");
}

class ThrowingStream final : public PathStream {
public:
    asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t>) override {
        throw std::runtime_error("boom");
        // Not reached, but it makes this function a coroutine, so the exception rises where the
        // reader awaits the read.
        co_return 0;
    }
    void stop() override {}
};

TEST_F(OrderedFixture, AReaderTaskThatFailsFailsTheMerge) {
    auto m = std::make_unique<PathMerge>(ctx.get_executor(), MergeLane{}, std::make_unique<test::FakeOpener>(false, 0),
                                         incoming);
    ASSERT_TRUE(m->spawn_path_reader(std::make_unique<ThrowingStream>(), true));
    EXPECT_EQ(test::run(ctx, pull_all(*m)).error, "session stream reader failed: boom");
}

// Hands sealed frames to a merge directly, as its readers would.
struct OrderedCore {
    asio::io_context ctx;
    PathMerge m{ctx.get_executor(), MergeLane{MergeLane::Kind::Bulk}, std::make_unique<test::FakeOpener>(false, 0),
                nullptr};
    ReaderKind relay = m.register_reader(false);
    ReaderKind direct = m.register_reader(true);

    // `size` counts the sealed body. The default of 27 leaves three plaintext bytes, each holding
    // the counter; 24 leaves none.
    void offer(ReaderKind kind, std::uint64_t counter, std::size_t size = 27) {
        ReaderItem item;
        item.kind = kind;
        item.result = seal(Bytes(size - 24, static_cast<std::uint8_t>(counter)), counter);
        EXPECT_TRUE(m.accept_path_frame(std::move(item)));
    }
    std::vector<int> drain() {
        std::vector<int> delivered;
        while (auto item = m.poll({})) {
            if (!*item) break;
            delivered.push_back(std::get<Delivered>(**item).plaintext.at(0));
        }
        return delivered;
    }
};

TEST(OrderedMerge, PendingFramesAreStillDeliveredAfterTheRelayEnds) {
    OrderedCore core;
    core.offer(core.direct, 1);
    core.offer(core.direct, 2);
    core.offer(core.direct, 4);
    core.offer(core.relay, 0);
    // An item with only its kind set is how a reader reports the end of its stream.
    ReaderItem end;
    end.kind = core.relay;
    ASSERT_TRUE(core.m.accept_path_frame(std::move(end)));
    // Nothing can bring counter 3 any more, so 4 is given up and the merge counts as ended.
    EXPECT_EQ(core.drain(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(core.m.ended());
}

TEST(OrderedMerge, OutOfOrderDirectFramesAreCappedAtEightMebibytes) {
    OrderedCore core;
    const auto offer = [&](std::uint64_t c, std::size_t size) { core.offer(core.direct, c, size); };
    for (std::uint64_t c = 1; c <= 4; ++c) offer(c, 2u << 20);  // exactly 8 MiB pending
    // Being dropped for space is no error, so accept_path_frame still succeeds. The frame has no
    // plaintext, so drain would throw if it were delivered.
    offer(5, 24);                                                 // over the cap: dropped
    // The cap must not apply here, since without 0 the four held frames could not be released.
    offer(0, 2u << 20);                                           // next: always kept
    EXPECT_EQ(core.drain(), (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace tovrick::link
