/*
 * Drives the sending and receiving halves of relay streams, and the connection's datagrams,
 * against a scripted server, and compares the exact frames that come out. Coroutines are started
 * with spawn, which gives back a holder that stays empty while the operation is waiting, so a test
 * can check that something is still pending. Time and input move only when the test pushes a
 * server frame, runs the context or advances the clock. frames() hands over what the connection
 * has written so far, so each comparison covers the traffic since the previous one. Holding the
 * server's incoming lane stalls the writer, which lets tests fill the queues or look into them.
 */
#include <gtest/gtest.h>

#include "relay_fixture.hpp"

namespace tovrick::link::testing {
namespace {

using namespace std::chrono_literals;

class RelayStreamTest : public RelayFixture {
protected:
    // Taking the Open frame here means a test's next frames() starts with the stream's own data,
    // finish or reset. The first stream a test opens has id 1, which is the number used in the
    // expected frames.
    LinkSendStream open(std::int32_t priority) {
        auto s = spawn(conn->open_stream(priority));
        EXPECT_TRUE(s->has_value() && **s);
        (void)frames();  // the Open frame
        return std::move(***s);
    }
};

TEST_F(RelayStreamTest, WritesAreCutIntoFramesOfAtMost65536Bytes) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> frames;
    };
    // Full frames come first and the remainder last: 150000 - 2 * 65536 = 18928. An exact multiple
    // gets no empty frame after it, and an empty write sends nothing but still succeeds.
    const Case cases[] = {{150000, {65536, 65536, 18928}}, {65536, {65536}}, {65537, {65536, 1}}, {0, {}}};
    for (const auto& c : cases) {
        auto s = open(1);
        Bytes data(c.size);
        // The values run through all 256 byte values before repeating, so payload cut at a wrong
        // offset inside a frame shows when the pieces are joined.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        auto r = spawn(s.write_chunks(data));
        ASSERT_TRUE(r->has_value() && **r) << c.size;
        const auto fs = frames();
        ASSERT_EQ(fs.size(), c.frames.size()) << c.size;
        Bytes joined;
        for (std::size_t i = 0; i < fs.size(); ++i) {
            // A data frame has a head of 5 bytes, the first of which is the type byte 4, so the
            // payload is the frame size less 5.
            EXPECT_EQ(fs[i].size() - 5, c.frames[i]);
            EXPECT_EQ(fs[i][0], 4);
            joined.insert(joined.end(), fs[i].begin() + 5, fs[i].end());
        }
        EXPECT_EQ(joined, data);
    }
}

// The second finish does nothing: one finish frame goes out for two calls. A write after it fails
// on this side without sending a frame.
TEST_F(RelayStreamTest, FinishOnceThenWritesFail) {
    auto s = open(1);
    s.finish();
    s.finish();
    run();
    EXPECT_EQ(frames(), std::vector<Bytes>{encode_finish(1)});
    auto r = spawn(s.write_all(bytes_of("x")));
    EXPECT_EQ((**r).error().text(), "stream closed");
}

TEST_F(RelayStreamTest, AStopDuringALongWriteEndsIt) {
    auto s = open(1);
    // 300 frames do not fit the normal queue while the writer is held.
    server.from_client->held = true;
    // The data has to exceed what the queue can hold, so that the write is still suspended when
    // the stop arrives. A smaller buffer could be queued whole and the write would end with
    // success.
    Bytes big(300 * kMaxRelayChunk);
    // The result is shared with the coroutine, which fills it only after write_chunks returns.
    // Until then the empty optional means the write is still waiting.
    auto r = std::make_shared<std::optional<StreamResult<StreamWriteError>>>();
    // The stream is passed by reference and so has to outlive the coroutine, while the data and
    // the result holder are kept in the coroutine's own parameters. The lambda captures nothing,
    // so it may go away while the coroutine is suspended.
    boost::asio::co_spawn(
        ctx,
        [](LinkSendStream& st, Bytes b, decltype(r) out) -> boost::asio::awaitable<void> {
            out->emplace(co_await st.write_chunks(std::move(b)));
        }(s, std::move(big), r),
        boost::asio::detached);
    run();
    EXPECT_FALSE(r->has_value());
    server.send_frame(encode_stop(1, 7));
    run();
    // This is checked before the lane is released: the stop itself has to wake the write, with the
    // queue still full and the writer still held.
    ASSERT_TRUE(r->has_value());
    server.from_client->release();
    run();
    EXPECT_EQ((**r).error().text(), "stream stopped by peer (code 7)");
    // Frames queued before the stop may still go out, but the rest of the 300 are never produced.
    EXPECT_LT(frames().size(), 300u);
    // The peer's code is reported to the write it interrupted. Later writes get the plain closed
    // text.
    auto again = spawn(s.write_all(bytes_of("x")));
    EXPECT_EQ((**again).error().text(), "stream closed");
}

TEST_F(RelayStreamTest, ConnectionLossTexts) {
    struct Case {
        RelayClose close;
        const char* text;
    };
    // With an application code the text names the code and adds the reason after a colon, unless
    // the reason is empty. Without a code the reason stands alone.
    const Case cases[] = {
        {{3u, "going away"}, "connection lost: application closed (3): going away"},
        {{3u, ""}, "connection lost: application closed (3)"},
        {{std::nullopt, "websocket idle timeout"}, "connection lost: websocket idle timeout"},
    };
    for (const auto& c : cases) {
        // Closing a connection is final, so each case builds its own connection and peer instead
        // of using the fixture's.
        ScriptedServer peer(ctx.get_executor());
        auto other = RelayConnection::start(ctx.get_executor(), clock, "x", std::make_unique<LaneSource>(peer.to_client),
                                            std::make_unique<LaneSink>(peer.from_client));
        auto first = other->take_first_stream();
        other->close_relay(c.close);
        run();
        auto r = spawn(first->first.write_all(bytes_of("x")));
        // Streams and datagrams report the same sentence, so a caller learns the cause whichever
        // it tries first.
        EXPECT_EQ((**r).error().text(), c.text);
        EXPECT_EQ(other->send_datagram(bytes_of("d")).error().text(), c.text);
        // The context outlives this peer, so the work left for the connection gets its turn while
        // the peer is still in scope.
        peer.end();
        run();
    }
}

// A stream that starts at priority 0 stays in the low queue even after its priority is raised. If
// "b" moved to the normal queue, it would overtake "a", which is still waiting in the low one, and
// the peer would get the bytes out of order.
TEST_F(RelayStreamTest, PriorityZeroLatchesTheLowQueue) {
    auto s = open(0);
    // Hold the writer on a first frame so the order of the rest shows the queues used.
    server.from_client->held = true;
    Bytes busy = encode_stop(41, 0);
    ASSERT_EQ(conn->normal_queue().try_push(busy), QueueOffer::taken);
    // Lets the writer take the first frame and block on it, so that what follows is ordered by the
    // queues alone.
    run();
    (void)spawn(s.write_all(bytes_of("a")));
    s.set_priority(10);
    (void)spawn(s.write_all(bytes_of("b")));
    s.finish();
    // Queued last but expected second: the normal queue is emptied before the low one, so stop 42
    // passes "a", "b" and the finish.
    Bytes normal = encode_stop(42, 0);
    ASSERT_EQ(conn->normal_queue().try_push(normal), QueueOffer::taken);
    server.from_client->release();
    run();
    EXPECT_EQ(frames(), (std::vector<Bytes>{encode_stop(41, 0), encode_stop(42, 0), encode_data(1, bytes_of("a")),
                                            encode_data(1, bytes_of("b")), encode_finish(1)}));
}

// Reset and stop on the first stream act on this side only. The reset still returns success and
// closes the sending half, so the write after it fails although the server was told nothing.
TEST_F(RelayStreamTest, FirstStreamHasNoResetOrStopFrames) {
    auto first = conn->take_first_stream();
    ASSERT_TRUE(first->first.reset(4));
    first->second.stop(4);
    run();
    EXPECT_TRUE(frames().empty());
    auto r = spawn(first->first.write_all(bytes_of("x")));
    EXPECT_EQ((**r).error().text(), "stream closed");
}

TEST_F(RelayStreamTest, ResetSendsItsFrameAndForgetsTheStop) {
    auto s = open(1);
    ASSERT_TRUE(s.reset(3));
    // A repeated reset also succeeds but sends nothing, so the peer sees the first code, 3.
    ASSERT_TRUE(s.reset(4));
    run();
    EXPECT_EQ(frames(), std::vector<Bytes>{encode_reset(1, 3)});
}

// Dropping a sending half without finish sends the finish for it, and dropping a receiving half
// sends a stop with code 0. The inner scopes end each half at a known point, which fixes the order
// of the two frames.
TEST_F(RelayStreamTest, ReleasingHalvesFinishesAndStops) {
    {
        auto s = open(1);
    }
    server.send_frame(encode_open(5));
    run();
    {
        auto in = accept();
    }
    run();
    EXPECT_EQ(frames(), (std::vector<Bytes>{encode_finish(1), encode_stop(5, 0)}));
}

TEST_F(RelayStreamTest, ExactReadsAcrossChunksAndEarlyFinish) {
    server.send_frame(encode_open(1));
    server.send_frame(encode_data(1, bytes_of("ab")));
    server.send_frame(encode_data(1, bytes_of("")));
    server.send_frame(encode_data(1, bytes_of("cd")));
    server.send_frame(encode_finish(1));
    run();
    auto in = accept();
    // Only 2 + 0 + 2 = 4 bytes arrive before the finish, so a read of 9 fails as a whole instead
    // of giving a short count.
    std::array<std::uint8_t, 9> buf{};
    auto r = spawn(in->read_exact(buf));
    EXPECT_EQ((**r).error().text(), "stream closed");
}

TEST_F(RelayStreamTest, ReadSomeGivesWhatIsAvailable) {
    server.send_frame(encode_open(1));
    server.send_frame(encode_data(1, bytes_of("hello")));
    run();
    auto in = accept();
    std::array<std::uint8_t, 3> buf{};
    // The 5 bytes of "hello" come out as 3 and then 2: the second read returns what is left of the
    // chunk without waiting to fill the buffer. With nothing buffered the third read waits, and
    // the finish ends it with 0.
    EXPECT_EQ(***spawn(in->read_some(buf)), 3u);
    EXPECT_EQ(***spawn(in->read_some(buf)), 2u);
    auto pending = spawn(in->read_some(buf));
    EXPECT_FALSE(pending->has_value());
    server.send_frame(encode_finish(1));
    run();
    EXPECT_EQ(***pending, 0u);
}

// What the relay server does with every chunk: take it as received, then send it on
// another stream with the frame head rewritten, the buffer itself becoming the frame.
TEST_F(RelayStreamTest, PiecesAreForwardedInTheBufferTheyCameIn) {
    auto out = open(1);
    server.send_frame(encode_open(9));
    server.send_frame(encode_data(9, bytes_of("head+rest")));
    server.send_frame(encode_data(9, bytes_of("")));
    server.send_frame(encode_data(9, bytes_of("next")));
    server.send_frame(encode_finish(9));
    run();
    auto in = accept();
    std::array<std::uint8_t, 5> head{};
    // Consumes "head+", so the first piece starts in the middle of a received chunk and is only
    // "rest". The empty chunk that follows yields no piece of its own, and "next" comes directly
    // after.
    ASSERT_TRUE(spawn(in->read_exact(head))->value());
    // The writer held on a first frame, so the next ones stay in the queue where the test
    // can look at their buffers.
    server.from_client->held = true;
    ASSERT_TRUE(spawn(out.write_all(bytes_of("first")))->value());
    for (const std::string_view expected : {"rest", "next"}) {
        // The reader is told how much room the sender needs in front of the payload for its own
        // head.
        auto piece = spawn(in->read_piece(out.frame_head_size()));
        ASSERT_TRUE(piece->has_value() && (*piece)->has_value() && (**piece)->has_value()) << expected;
        event::Data data = std::move(****piece);
        // The address is noted before the piece is moved away. Finding it again on the queued
        // frame below shows that the same allocation went through, with no copy.
        const auto* buffer = data.chunk.data();
        ASSERT_TRUE(spawn(out.write_piece(std::move(data)))->value());
        auto frame = conn->normal_queue().try_pop();
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, encode_data(1, bytes_of(expected)));
        EXPECT_EQ(frame->data(), buffer) << "copied: " << expected;
    }
    // The end of the stream is a successful read holding no piece, which a forwarder can tell
    // apart from an error.
    auto end = spawn(in->read_piece(out.frame_head_size()));
    ASSERT_TRUE(end->has_value() && (*end)->has_value());
    EXPECT_FALSE(***end) << "nothing after the finish";
}

TEST_F(RelayStreamTest, PiecesWithoutRoomForAHeadAreCopied) {
    auto out = open(1);
    // No room in front: copied into a frame of its own; too large: cut as any write.
    struct Case {
        std::size_t skip, size;
        std::vector<std::size_t> frames;
    };
    // The payload is size - skip bytes, and skip has to be at least 5 for the head to fit in
    // front. So {4, 6} has one byte too little room and sends 2 bytes from a new frame, while {5,
    // 5} has the room but no payload and sends nothing.
    const Case cases[] = {{0, 3, {3}}, {4, 6, {2}}, {5, 5, {}}, {5, 5 + kMaxRelayChunk + 1, {kMaxRelayChunk, 1}}};
    for (const auto& c : cases) {
        Bytes chunk(c.size, 0xAA);
        auto r = spawn(out.write_piece(event::Data{chunk, c.skip}));
        ASSERT_TRUE(r->value()) << c.size;
        const auto fs = frames();
        ASSERT_EQ(fs.size(), c.frames.size()) << c.size;
        for (std::size_t i = 0; i < fs.size(); ++i) {
            EXPECT_EQ(fs[i].size(), 5 + c.frames[i]);
            EXPECT_EQ(Bytes(fs[i].begin(), fs[i].begin() + 5), encode_data(1, {}));
        }
    }
}

// The outer optional is empty when the deadline passes, and otherwise holds the read's own result,
// which may be an error. Streams are accepted in the order they were opened, so the first is the
// one left unfinished.
TEST_F(RelayStreamTest, BoundedExactRead) {
    server.send_frame(encode_open(1));
    server.send_frame(encode_data(1, bytes_of("abcd")));
    server.send_frame(encode_open(2));
    server.send_frame(encode_data(2, bytes_of("ab")));
    server.send_frame(encode_finish(2));
    run();
    auto late = accept();
    auto short_one = accept();
    std::array<std::uint8_t, 9> buf{};
    const auto deadline = clock->now() + 5s;

    auto pending = spawn(late->read_exact_until(buf, *clock, deadline));
    EXPECT_FALSE(pending->has_value());
    server.send_frame(encode_data(1, bytes_of("efghi")));
    run();
    ASSERT_TRUE(pending->has_value() && **pending && ***pending) << "all 9 bytes in time";
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "abcdefghi");

    auto timed_out = spawn(late->read_exact_until(buf, *clock, deadline));
    advance(5s);
    ASSERT_TRUE(timed_out->has_value());
    EXPECT_FALSE(**timed_out) << "the deadline passed";

    // The clock already stands at the deadline here, yet the finished stream reports its end and
    // not a timeout: an outcome that needs no waiting wins.
    auto closed = spawn(short_one->read_exact_until(buf, *clock, deadline));
    ASSERT_TRUE(closed->has_value() && **closed);
    EXPECT_EQ((***closed).error().text(), "stream closed");
}

// A datagram frame has one byte in front of its payload, so 65535 bytes make a frame of 65536, the
// largest accepted. The refused datagram leaves no frame behind.
TEST_F(RelayStreamTest, DatagramSizeLimit) {
    EXPECT_TRUE(conn->send_datagram(Bytes(65535)));
    EXPECT_EQ(conn->send_datagram(Bytes(65536)).error().text(), "datagram too large");
    run();
    const auto fs = frames();
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].size(), 65536u);
}

}  // namespace
}  // namespace tovrick::link::testing
