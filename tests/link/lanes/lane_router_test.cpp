#include "link/lanes/lane_router.hpp"

#include <gtest/gtest.h>

#include "lane_fakes.hpp"

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::ManualClock;
using testing::header_bytes;
using testing::datagram_bytes;

struct Router : ::testing::Test {
    boost::asio::io_context io;
    // poll() would stop a context that ran out of work; the tests poll it again and again.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeConnection> conn = std::make_shared<FakeConnection>();
};

TEST_F(Router, RoutesStreamsAndDatagramsOfEverySessionOnTheServerConnection) {
    auto [table, task] = spawn_lane_router(io.get_executor(), conn, clock);
    auto a = new_lane_set(table, 1, LaneReads::all());
    auto b = new_lane_set(table, 2, LaneReads::all());
    conn->peer_opens(header_bytes(1, 5));
    conn->peer_opens(header_bytes(2, 0));
    conn->peer_sends_datagram(datagram_bytes(2, 1));
    conn->peer_sends_datagram(datagram_bytes(1, 0));
    conn->peer_sends_datagram({1, 0, 0, 0, 0, 0, 0});  // too short for a session id
    io.poll();

    auto video = a.video[3].try_receive();
    ASSERT_TRUE(video.has_value());
    EXPECT_FALSE(video->direct);
    EXPECT_TRUE(b.control.try_receive().has_value());
    EXPECT_TRUE(a.audio_datagrams.try_receive().has_value());
    auto control = b.control_datagrams.try_receive();
    ASSERT_TRUE(control.has_value());
    EXPECT_FALSE(control->direct);
    EXPECT_FALSE(task.done());
}

TEST_F(Router, StopsAStreamWithLaneNumberSevenAndParksThoseOfUnknownSessions) {
    auto [table, task] = spawn_lane_router(io.get_executor(), conn, clock);
    auto set = new_lane_set(table, 1, LaneReads::all());
    auto seven = conn->peer_opens(header_bytes(1, 7));
    auto early = conn->peer_opens(header_bytes(3, 1));
    io.poll();
    EXPECT_EQ(seven->stops, std::vector<std::uint32_t>{0});
    for (auto* lane : {&set.control, &set.bulk, &set.file}) EXPECT_FALSE(lane->try_receive().has_value());
    EXPECT_EQ(table->pending_count(), 1u);

    clock->advance(3s);
    auto late = new_lane_set(table, 3, LaneReads::all());
    auto bulk = late.bulk.try_receive();
    ASSERT_TRUE(bulk.has_value());
    EXPECT_FALSE(bulk->direct);
    EXPECT_TRUE(early->stops.empty());
}

TEST_F(Router, ASilentStreamHoldsUpNobodyAndIsCutAfterFiveSeconds) {
    auto [table, task] = spawn_lane_router(io.get_executor(), conn, clock);
    auto set = new_lane_set(table, 1, LaneReads::all());
    auto silent = conn->peer_opens({1, 0});
    io.poll();
    clock->advance(4900ms);
    conn->peer_opens(header_bytes(1, 0));
    io.poll();
    EXPECT_TRUE(set.control.try_receive().has_value());
    EXPECT_TRUE(silent->stops.empty());
    clock->advance(100ms);
    io.poll();
    EXPECT_EQ(silent->stops, std::vector<std::uint32_t>{0});
}

TEST_F(Router, EndsWithTheConnectionAbortsHeaderReadersAndKeepsRegistrations) {
    auto [table, task] = spawn_lane_router(io.get_executor(), conn, clock);
    auto set = new_lane_set(table, 1, LaneReads::all());
    auto reading = conn->peer_opens({1});
    io.poll();
    conn->lose();
    io.poll();
    EXPECT_TRUE(task.done());
    EXPECT_TRUE(reading->released);
    EXPECT_EQ(reading->stops, std::vector<std::uint32_t>{0});

    // The session's channels stay open: a stream routed by hand still arrives.
    table->deliver_stream(1, LaneKind::bulk, std::make_unique<testing::FakeRecvStream>(std::make_shared<testing::RecvState>()),
                          clock->now());
    EXPECT_TRUE(set.bulk.try_receive().has_value());
}

TEST_F(Router, AbortingTheRouterEndsIt) {
    auto [table, task] = spawn_lane_router(io.get_executor(), conn, clock);
    io.poll();
    task.abort();
    io.poll();
    EXPECT_TRUE(task.done());
}

struct DirectLanes : Router {
    std::shared_ptr<LaneTable> table = std::make_shared<LaneTable>(io.get_executor());
    LaneSet set = new_lane_set(table, 42, LaneReads::all());
    std::shared_ptr<std::optional<bool>> ended;

    void run(std::optional<LaneRecvPtr> first = std::nullopt) {
        auto body = [](auto task) -> boost::asio::awaitable<bool> {
            co_await std::move(task);
            co_return true;
        };
        ended = testing::start(io, body(run_lanes(conn, clock, 42, set.senders(), std::move(first))));
        io.poll();
    }
};

TEST_F(DirectLanes, CarriesOnlyItsOwnSessionMarkedAsDirect) {
    auto first_state = std::make_shared<testing::RecvState>();
    first_state->data.assign({42, 0, 0, 0, 0, 0, 0, 0, 1});
    run(std::make_unique<testing::FakeRecvStream>(first_state));
    auto bulk = set.bulk.try_receive();
    ASSERT_TRUE(bulk.has_value());
    EXPECT_TRUE(bulk->direct);

    auto other = conn->peer_opens(header_bytes(43, 0));
    conn->peer_opens(header_bytes(42, 2));
    conn->peer_sends_datagram(datagram_bytes(43, 1));
    conn->peer_sends_datagram(datagram_bytes(42, 1));
    io.poll();
    EXPECT_EQ(other->stops, std::vector<std::uint32_t>{0});
    EXPECT_EQ(table->pending_count(), 0u) << "nothing is parked on a direct connection";
    auto video = set.video[0].try_receive();
    ASSERT_TRUE(video.has_value());
    EXPECT_TRUE(video->direct);
    auto datagram = set.control_datagrams.try_receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->datagram, datagram_bytes(42, 1));
    EXPECT_TRUE(datagram->direct);
    EXPECT_FALSE(set.control_datagrams.try_receive().has_value());

    conn->lose();
    io.poll();
    EXPECT_TRUE(ended->has_value());
}

}  // namespace
}  // namespace tovrick::link
