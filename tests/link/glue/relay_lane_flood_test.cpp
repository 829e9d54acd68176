#include <gtest/gtest.h>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count; its runtime provides it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "../relay/relay_fixture.hpp"
#include "link/glue/relay_lane_connection.hpp"
#include "link/lanes/lane_router.hpp"

namespace tovrick::link::testing {
namespace {

// Bytes the heap hands out right now (not what freed memory still occupies).
std::size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

Bytes lane_header(std::uint64_t session, LaneKind kind) {
    const auto header = LaneHeader{session, kind}.encode();
    return Bytes(header->begin(), header->end());
}

// A host's server connection over the in-memory WebSocket, with its lane router. Its
// relay clock never moves: a reader that waits for room in a stream's queue stays stuck,
// which the well-behaved session would see.
class RelayLaneFlood : public RelayFixture {
protected:
    RelayLaneFlood() {
        auto [t, task] = spawn_lane_router(ctx.get_executor(), std::make_shared<RelayLaneConnection>(conn),
                                           std::make_shared<SteadyClock>());
        table = std::move(t);
        router.emplace(std::move(task));
    }
    ~RelayLaneFlood() override { router->abort(); }

    void open_lane_stream(std::uint32_t id, std::uint64_t session, LaneKind kind) {
        server.send_frame(encode_open(id));
        server.send_frame(encode_data(id, lane_header(session, kind)));
    }

    std::shared_ptr<LaneTable> table;
    std::optional<TaskHandle> router;
};

constexpr std::uint64_t kFlooded = 0x1111;
constexpr std::uint64_t kOther = 0x2222;

// Before its handshake, a session's peer opens video lanes towards the host, which reads
// none, and fills each: nothing of them may stay in memory, and the other session on the
// connection must not wait for any of them.
TEST_F(RelayLaneFlood, UnreadLanesNeitherPileUpNorStallTheOtherSessions) {
    auto flooded = new_lane_set(table, kFlooded, LaneReads::host());
    auto other = new_lane_set(table, kOther, LaneReads::host());
    open_lane_stream(1, kOther, LaneKind::control);
    run();
    auto lane = other.control.try_receive();
    ASSERT_TRUE(lane);

    const std::size_t before = live_heap_bytes();
    const Bytes chunk(65536, 0x5a);
    constexpr std::uint32_t kStreams = 24;
    for (std::uint32_t i = 0; i < kStreams; ++i) {
        const std::uint32_t id = 100 + i;
        open_lane_stream(id, kFlooded, video_lane(static_cast<std::uint8_t>(i % 4)));
        for (int k = 0; k < 300; ++k) server.send_frame(encode_data(id, chunk));
        server.send_frame(encode_data(1, Bytes{static_cast<std::uint8_t>(i)}));
        run();
        std::uint8_t got = 0xff;
        auto read = spawn(lane->stream->read_exact(std::span(&got, 1)));
        ASSERT_TRUE(read->has_value()) << "the other session stalled behind stream " << id;
        ASSERT_TRUE(**read) << (**read).error().text();
        EXPECT_EQ(got, i);
    }
    // 24 streams of 300 chunks held would be over 450 MiB.
    const std::size_t after = live_heap_bytes();
    EXPECT_LT(after > before ? after - before : 0, std::size_t{32} << 20);
    for (auto& video : flooded.video) EXPECT_FALSE(video.try_receive());
    EXPECT_FALSE(conn->close_record());
}

}  // namespace
}  // namespace tovrick::link::testing
