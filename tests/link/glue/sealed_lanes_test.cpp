/*
 * Seals bytes with one key and opens them again, first in memory and then over a QUIC lane. The
 * first test pushes a frame, control bytes and a datagram through one shared sealer, then opens
 * them out of order. The second sends frames from a session queue through the writer pump, a lane,
 * the lane router and a PathMerge. Its steps depend on their order: the lane set is registered
 * before the lane opens, and the queue handle is dropped before the merge is read to its end.
 */
#include <gtest/gtest.h>

#include "../quic/quic_fixture.hpp"
#include "link/glue/lane_path_stream.hpp"
#include "link/glue/lane_stream_writer.hpp"
#include "link/glue/quic_lane_connection.hpp"
#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/lanes/lane_router.hpp"
#include "link/lanes/open_lane.hpp"
#include "link/merge/path_merge.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;

// Equal fills give equal keys, so a sealer and an opener match when both are built from the same
// number.
Key32 key_of(std::uint8_t fill) {
    Key32 key;
    key.bytes.fill(fill);
    return key;
}

// A session frame: u32 LE body length, then the body.
proto::Bytes session_frame(std::uint8_t tag, std::size_t body) {
    // The top length byte is fixed at 0, so `body` must stay below 1 << 24. A body of 300 gives
    // the prefix 2c 01 00 00.
    proto::Bytes out{static_cast<std::uint8_t>(body), static_cast<std::uint8_t>(body >> 8),
                     static_cast<std::uint8_t>(body >> 16), 0};
    out.resize(4 + body, tag);
    return out;
}

TEST(SecureViews, OneSealerAndOneOpenerServeEveryUser) {
    auto sealer = std::make_shared<link::Sealer>(key_of(3));
    SecureSealer views(sealer);
    SecureOpener opener(std::make_shared<link::Opener>(key_of(3), ReplayMode::Window));

    // The casts pick the interface that a given user of the views would hold; both lead to the
    // same counter.
    auto frame = static_cast<FrameSealer&>(views).seal_frame(session_frame(1, 5));
    ASSERT_TRUE(frame.has_value());
    proto::Bytes control{9, 9, 1, 2, 3};
    // The second argument is the number of leading bytes left in clear. The two 9s stay readable,
    // and opening from offset 2 gives back {1, 2, 3}.
    ASSERT_TRUE(static_cast<proto::Sealer&>(views).seal_in_place(control, 2).has_value());
    proto::Bytes datagram{7, 4, 5, 6};
    ASSERT_TRUE(static_cast<proto::Sealer&>(views).seal_in_place(datagram, 1).has_value());
    EXPECT_EQ(sealer->counter(), 3u);  // one counter for all three

    // Opened out of order, each once.
    auto plain = opener.open_sealed(std::span(datagram).subspan(1));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, (proto::Bytes{4, 5, 6}));
    // The datagram was sealed third, under counter 2, so the next expected counter is 3. Counter
    // 0, the frame's, was skipped and not yet seen, which is why the window still admits it.
    EXPECT_EQ(opener.next_counter(), 3u);
    EXPECT_TRUE(opener.admits(0));
    auto body = std::span(*frame).subspan(4);
    auto opened = opener.open(body);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    // `open` returns the plaintext's length, 5, where `open_sealed` returns the bytes themselves.
    EXPECT_EQ(*opened, 5u);
    EXPECT_FALSE(opener.admits(0));
    auto replay = opener.open(body);
    ASSERT_FALSE(replay.has_value());
    EXPECT_EQ(replay.error().text(), "a session frame was dropped, reordered or replayed");
    EXPECT_FALSE(opener.open_sealed(std::span(datagram).subspan(1)).has_value());
    // Counter 1 still opens after two refused replays: a refused message doesn't use up the place
    // of another.
    auto control_plain = opener.open_sealed(std::span(control).subspan(2));
    ASSERT_TRUE(control_plain.has_value());
    EXPECT_EQ(*control_plain, (proto::Bytes{1, 2, 3}));
}

// Frames sealed by the host's control writer over a QUIC lane, opened in order by the
// controller's merge of that lane.
using SealedLanes = ServedQuicTest;

TEST_F(SealedLanes, WriterSealsOverAQuicLaneAndTheMergeOpensInOrder) {
    auto clock = std::make_shared<SteadyClock>();
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto pair = co_await connect_pair(p);
        auto [table, router] =
            spawn_lane_router(p.server->executor(), std::make_shared<QuicLaneConnection>(pair.server), clock);
        auto set = new_lane_set(table, 5, LaneReads::all());

        QuicLaneConnection host(pair.client);
        auto lane = co_await open_lane(host, *clock, 5, LaneKind::control);
        CO_ASSERT(lane.has_value());
        // Held in an optional so that the handle can be given up in the middle of the test.
        std::optional<SessionQueueHandle> handle{SessionQueueHandle(std::make_shared<SessionQueue>(p.server->executor()))};
        const std::size_t sizes[] = {1, 300, 20000, 60000, 7};
        // Frame i is filled with the byte i, which lets the receiving loop check the order as well
        // as the sizes.
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            auto frame = std::make_shared<const proto::Bytes>(session_frame(static_cast<std::uint8_t>(i), sizes[i]));
            CO_ASSERT(enqueue_frame(*handle, QueuedFrame{.bytes = frame}).has_value());
        }
        SessionWriterState writer{handle->queue(), FrameClass::Control, std::make_unique<LaneStreamWriter>(std::move(*lane)),
                                  std::make_unique<SecureSealer>(std::make_shared<link::Sealer>(key_of(9))), nullptr,
                                  std::make_shared<SteadyClock>()};
        // Shared with the completion handler, which runs on another executor. The outer optional
        // stays empty until the pump has ended.
        auto pumped = std::make_shared<std::optional<Result<void>>>();
        asio::co_spawn(p.server->executor(), pump_session_queue(std::move(writer)),
                       [pumped](std::exception_ptr, Result<void> r) { *pumped = std::move(r); });
        handle.reset();  // the last producer: the writer finishes the lane after the frames

        std::optional<LaneStream> arrived;
        // Looks before it sleeps and gives up after 200 rounds of 10 ms, about 2 s.
        for (int i = 0; i < 200 && !(arrived = set.control.try_receive()); ++i) co_await sleep_for(10ms);
        CO_ASSERT(arrived.has_value());
        auto paths = std::make_shared<PathArrivals>(p.server->executor());
        PathMerge merge(p.server->executor(), MergeLane{},
                        std::make_unique<SecureOpener>(std::make_shared<link::Opener>(key_of(9), ReplayMode::Strict)),
                        paths);
        paths->try_push(path_arrival(std::move(*arrived)));
        // No further path will come; the merge can then report its end, an empty item, which is
        // the loop's way out.
        paths->close();

        std::vector<std::size_t> delivered;
        for (;;) {
            auto item = co_await merge.merge_paths();
            CO_ASSERT(item.has_value());
            if (!*item) break;
            const auto& plain = std::get<Delivered>(**item).plaintext;
            CO_ASSERT(!plain.empty());
            // The size before the push is the index of this frame: the third one must start with
            // the byte 2.
            EXPECT_EQ(plain.front(), delivered.size());
            EXPECT_FALSE(std::get<Delivered>(**item).direct);
            delivered.push_back(plain.size());
        }
        EXPECT_EQ(delivered, std::vector<std::size_t>(std::begin(sizes), std::end(sizes)));
        // First the pump must have ended at all, then without an error.
        CO_ASSERT(pumped->has_value());
        EXPECT_TRUE(pumped->value().has_value());
        router.abort();
    });
}

}  // namespace
}  // namespace tovrick::link::test
