/*
 * Checks that QUIC streams deliver their bytes intact, that priority decides what leaves first,
 * that reset and stop codes cross the connection, and that flow control and stream limits hold a
 * sender back. The fixture configures the server before each test; tests that need tighter limits
 * replace that configuration before they connect. Where both sides must make progress together,
 * their coroutines are joined with && on one strand, so they share counters and flags without
 * locks. A failed CO_ASSERT ends only its own coroutine, and a partner still waiting for it then
 * runs into the limit of run_on.
 */
#include <gtest/gtest.h>

#include <map>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "quic_fixture.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

using QuicStreams = ServedQuicTest;

// Collects data until read_some returns 0, which marks the end of the stream and needs a finish()
// from the sender. A read error fails the test but still returns what had arrived, so callers
// compare the size or the content as well.
awaitable<std::vector<std::uint8_t>> read_to_end(quic::RecvStream& s) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buf(256 * 1024);
    for (;;) {
        auto n = co_await s.read_some(buf);
        EXPECT_TRUE(n.has_value()) << n.error().text();
        if (!n || *n == 0) co_return out;
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

TEST_F(QuicStreams, ManySequentialUnidirectionalStreamsArriveIntact) {
    // The default limits leave room for all of it at once: 1000 streams against 1024 allowed, and
    // 62.5 MiB against a 64 MiB connection window.
    constexpr int kStreams = 1000;
    // 1 MiB streams run in the benchmark; under the sanitizers 64 KiB keeps this quick.
    constexpr std::size_t kSize = 64 << 10;
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        // A coroutine lambda reaches its captures through the lambda object, so it is a named
        // local that outlives the join below.
        auto send = [&]() -> awaitable<void> {
            for (int i = 0; i < kStreams; ++i) {
                auto s = co_await c.client->open_uni(1);
                CO_ASSERT(s.has_value());
                CO_ASSERT(co_await s->write_chunk(pattern(kSize, static_cast<std::uint32_t>(i))));
                CO_ASSERT(s->finish());
            }
        };
        auto receive = [&]() -> awaitable<void> {
            for (int i = 0; i < kStreams; ++i) {
                // Payloads are seeded with the loop index on both sides, so the stream accepted at
                // turn i has to be the one opened at turn i.
                auto s = co_await c.server->accept_uni();
                CO_ASSERT(s.has_value());
                auto got = co_await read_to_end(*s);
                CO_ASSERT(same_bytes(got, pattern(kSize, static_cast<std::uint32_t>(i))));
            }
        };
        co_await (send() && receive());
    }, 120s);
}

TEST_F(QuicStreams, BidirectionalStreamEchoes) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        auto echo = [&]() -> awaitable<void> {
            auto halves = co_await c.server->accept_bi();
            CO_ASSERT(halves.has_value());
            auto got = co_await read_to_end(halves->second);
            CO_ASSERT(co_await halves->first.write_all(got));
            CO_ASSERT(halves->first.finish());
            CO_ASSERT(co_await halves->first.flushed());
        };
        auto ask = [&]() -> awaitable<void> {
            auto halves = co_await c.client->open_bi();
            CO_ASSERT(halves.has_value());
            // More than the 256 KiB buffer of read_to_end, so each direction takes at least two
            // reads.
            auto msg = pattern(300000, 5);
            CO_ASSERT(co_await halves->first.write_all(msg));
            // The echo writes nothing until it has read to the end, so without this finish() both
            // sides would wait for each other.
            CO_ASSERT(halves->first.finish());
            EXPECT_EQ(co_await read_to_end(halves->second), msg);
        };
        co_await (echo() && ask());
    });
}

TEST_F(QuicStreams, HighPriorityStreamFlowsWhileLowPrioritySaturates) {
    // Three times the 16 MiB stream window of test_transport, so the sender depends on the
    // reader's progress. Unread bulk data can take at most 16 MiB of the 64 MiB connection window,
    // which leaves credit for the urgent stream.
    constexpr std::size_t kBulk = 48u << 20;
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        std::size_t bulk_received = 0;
        std::size_t bulk_when_urgent_done = 0;
        bool bulk_done = false;
        auto bulk_send = [&]() -> awaitable<void> {
            auto s = co_await c.client->open_uni(0);
            CO_ASSERT(s.has_value());
            // Twelve chunks of 4 MiB make up kBulk exactly, which the final byte count relies on.
            for (std::size_t sent = 0; sent < kBulk; sent += 4u << 20)
                CO_ASSERT(co_await s->write_chunk(std::vector<std::uint8_t>(4u << 20, 0xbb)));
            CO_ASSERT(s->finish());
        };
        // Waits until 4 MiB of bulk data has been read, so the urgent stream opens in the middle
        // of the transfer and is the second one the server accepts. The sleep gives the strand
        // back; without it the counter could never change.
        auto urgent_send = [&]() -> awaitable<void> {
            while (bulk_received < (4u << 20)) co_await sleep_for(1ms);
            auto s = co_await c.client->open_uni(10);
            CO_ASSERT(s.has_value());
            // Twenty writes of 2000 bytes give the 40000 bytes the reader expects.
            for (int i = 0; i < 20; ++i) CO_ASSERT(co_await s->write_all(pattern(2000, static_cast<std::uint32_t>(i))));
            CO_ASSERT(s->finish());
        };
        auto receive = [&]() -> awaitable<void> {
            // The first accepted stream is taken to be the bulk one, which holds because the
            // urgent sender waits for bulk data to be read first.
            auto bulk = co_await c.server->accept_uni();
            CO_ASSERT(bulk.has_value());
            auto read_bulk = [&]() -> awaitable<void> {
                std::vector<std::uint8_t> buf(1 << 20);
                for (;;) {
                    auto n = co_await bulk->read_some(buf);
                    CO_ASSERT(n.has_value());
                    if (*n == 0) break;
                    bulk_received += *n;
                }
                bulk_done = true;
            };
            auto read_urgent = [&]() -> awaitable<void> {
                auto urgent = co_await c.server->accept_uni();
                CO_ASSERT(urgent.has_value());
                auto got = co_await read_to_end(*urgent);
                EXPECT_EQ(got.size(), 40000u);
                // Taken as soon as the urgent stream ends, since the bulk reader goes on raising
                // the counter afterwards.
                bulk_when_urgent_done = bulk_received;
                EXPECT_FALSE(bulk_done);
            };
            co_await (read_bulk() && read_urgent());
        };
        co_await (bulk_send() && urgent_send() && receive());
        EXPECT_EQ(bulk_received, kBulk);
        EXPECT_LT(bulk_when_urgent_done, kBulk);
    }, 180s);  // 48 MiB through sealed QUIC in a sanitizer build on a busy machine
}

TEST_F(QuicStreams, QueuedHighPriorityDataLeavesBeforeQueuedLowPriorityData) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        // What one stream should carry and what its reader has seen. Lanes are keyed by stream id,
        // so a reader finds its own whatever order the streams are accepted in.
        struct Lane {
            std::int32_t priority;
            std::size_t size;
            std::size_t got = 0;
            std::size_t others_at_end = 0;  // bytes of lower-priority lanes read by then
        };
        std::map<std::int64_t, Lane> lanes;
        std::vector<quic::SendStream> streams;
        // Opened from lowest to highest priority, so a sender that served streams in the order of
        // opening would fail the check at the end.
        for (auto [prio, size] : {std::pair{0, 2u << 20}, {1, 512u << 10}, {10, 256u << 10}}) {
            auto s = co_await c.client->open_uni(prio);
            CO_ASSERT(s.has_value());
            lanes[s->id()] = Lane{prio, size};
            streams.push_back(std::move(*s));
        }
        // For priority 10 this adds up lanes 0 and 1, and for priority 1 lane 0 alone. No lane
        // lies below priority 0, so its result is 0.
        auto lower_bytes = [&](std::int32_t prio) {
            std::size_t n = 0;
            for (auto& [id, l] : lanes)
                if (l.priority < prio) n += l.got;
            return n;
        };
        // All three are queued in one turn of the strand, lowest first, before a packet leaves.
        auto write = [](quic::SendStream& s, std::size_t n) -> awaitable<void> {
            (void)co_await s.write_chunk(std::vector<std::uint8_t>(n, 1));
            (void)s.finish();
        };
        auto read = [&]() -> awaitable<void> {
            auto s = co_await c.server->accept_uni();
            CO_ASSERT(s.has_value());
            Lane& lane = lanes.at(s->id());
            std::vector<std::uint8_t> buf(1 << 16);
            for (;;) {
                auto n = co_await s->read_some(buf);
                CO_ASSERT(n.has_value());
                if (*n == 0) break;
                lane.got += *n;
            }
            // Recorded at the end of this stream, before the lower lanes have been read to theirs.
            lane.others_at_end = lower_bytes(lane.priority);
        };
        // The sizes repeat those given to the lanes above and must change with them, because each
        // lane's total is compared with its size.
        co_await (write(streams[0], 2u << 20) && write(streams[1], 512u << 10) && write(streams[2], 256u << 10) &&
                  read() && read() && read());
        // Under 64 KiB may come from lower lanes: out of 2.5 MiB queued below priority 10, and out
        // of 2 MiB below priority 1.
        for (auto& [id, lane] : lanes) {
            EXPECT_EQ(lane.got, lane.size);
            // Only what was in flight alongside may have slipped in.
            EXPECT_LT(lane.others_at_end, 64u << 10) << "priority " << lane.priority;
        }
    });
}

TEST_F(QuicStreams, ResetCodeReachesTheReader) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        auto s = co_await c.client->open_uni();
        CO_ASSERT(s.has_value());
        CO_ASSERT(co_await s->write_all(pattern(1000, 1)));
        // Accepted before the reset, so the reader already holds the stream when the code arrives.
        auto peer = co_await c.server->accept_uni();
        CO_ASSERT(peer.has_value());
        CO_ASSERT(s->reset(42));
        std::vector<std::uint8_t> buf(100000);
        // Starts out as a success holding 0, which the loop condition would take for the end of
        // the stream; hence the do loop, which reads before it tests. Data that came ahead of the
        // reset may be returned first.
        std::expected<std::size_t, StreamReadError> n;
        do n = co_await peer->read_some(buf);
        while (n && *n > 0);
        CO_ASSERT(!n.has_value());
        EXPECT_EQ(n.error().text(), "stream reset by peer (code 42)");
        // The first reset already ended the sending side, so a second one fails locally and its
        // code 43 is not used.
        auto again = s->reset(43);
        CO_ASSERT(!again.has_value());
        EXPECT_EQ(again.error().text(), "stream closed");
    });
}

TEST_F(QuicStreams, StopCodeReachesTheWriter) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        auto s = co_await c.client->open_uni();
        CO_ASSERT(s.has_value());
        CO_ASSERT(co_await s->write_all(pattern(10, 1)));
        auto peer = co_await c.server->accept_uni();
        CO_ASSERT(peer.has_value());
        peer->stop(9);
        std::expected<void, StreamWriteError> w;
        // The stop needs time to reach the client, so early writes may still succeed. A
        // default-constructed result counts as success and lets the loop start; 200 rounds are the
        // upper bound.
        for (int i = 0; i < 200 && w; ++i) w = co_await s->write_all(pattern(100000, 2));
        CO_ASSERT(!w.has_value());
        EXPECT_EQ(w.error().text(), "stream stopped by peer (code 9)");
    });
}

TEST_F(QuicStreams, ReaderThatStopsReadingStallsTheWriter) {
    auto t = test_transport();
    // Set on the server because the receiver's window is what limits the client's sending.
    t.stream_receive_window = 1u << 20;
    p.server->set_server_config(server_config(p.cert.key, t));
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        constexpr std::size_t kChunk = 256 * 1024;
        constexpr int kChunks = 32;  // 8 MiB against a 1 MiB window
        int written = 0;
        auto writer = [&]() -> awaitable<void> {
            auto s = co_await c.client->open_uni();
            CO_ASSERT(s.has_value());
            for (int i = 0; i < kChunks; ++i) {
                CO_ASSERT(co_await s->write_chunk(pattern(kChunk, static_cast<std::uint32_t>(i))));
                ++written;
            }
            CO_ASSERT(s->finish());
        };
        auto reader = [&]() -> awaitable<void> {
            auto s = co_await c.server->accept_uni();
            CO_ASSERT(s.has_value());
            // Leaves the writer time to run into the window. The bound that follows is 1 MiB plus
            // one chunk, so at most 5 of the 32 chunks may count as written.
            co_await sleep_for(500ms);
            // Nothing read: the writer got no further than the window allows.
            EXPECT_LE(written * kChunk, (1u << 20) + kChunk);
            EXPECT_LT(written, kChunks);
            // Reading gives the writer new credit; without it the writer would stay blocked and
            // the join would not end.
            auto got = co_await read_to_end(*s);
            EXPECT_EQ(got.size(), kChunk * kChunks);
        };
        co_await (writer() && reader());
        EXPECT_EQ(written, kChunks);
    });
}

TEST_F(QuicStreams, OpenWaitsWhileThePeersStreamLimitIsReached) {
    auto t = test_transport();
    // The limit the server announces governs how many streams the client may have open, so the
    // client's own configuration stays as it is.
    t.max_concurrent_uni_streams = 2;
    p.server->set_server_config(server_config(p.cert.key, t));
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        bool third_open = false;
        bool first_drained = false;
        auto opener = [&]() -> awaitable<void> {
            std::vector<quic::SendStream> streams;
            for (int i = 0; i < 3; ++i) {
                auto s = co_await c.client->open_uni();
                CO_ASSERT(s.has_value());
                CO_ASSERT(co_await s->write_all(pattern(100, 1)));
                // Finishing does not free the place by itself: the first two streams are finished
                // early, yet the third open must wait until the server starts to drain them.
                CO_ASSERT(s->finish());
                streams.push_back(std::move(*s));
            }
            third_open = true;
            EXPECT_TRUE(first_drained);
        };
        auto drainer = [&]() -> awaitable<void> {
            co_await sleep_for(200ms);
            EXPECT_FALSE(third_open);
            // Set before the first read, because the third open may complete while the loop below
            // is suspended, and the opener checks this flag right after.
            first_drained = true;
            // The third accept can complete only once draining has let the opener go on, so both
            // coroutines have to run side by side.
            for (int i = 0; i < 3; ++i) {
                auto s = co_await c.server->accept_uni();
                CO_ASSERT(s.has_value());
                EXPECT_EQ((co_await read_to_end(*s)).size(), 100u);
            }
        };
        co_await (opener() && drainer());
    });
}

}  // namespace
}  // namespace tovrick::link::test
