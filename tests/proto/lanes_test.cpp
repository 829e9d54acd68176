#include "proto/lanes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <vector>

namespace tovrick::proto {
namespace {

struct FakeStream {
    int id;
    std::vector<std::pair<int, std::uint32_t>>* stops;
};
using StreamHandle = std::shared_ptr<FakeStream>;

void stop_stream(const StreamHandle& s, std::uint32_t code) { s->stops->emplace_back(s->id, code); }

TEST(Lanes, KindAndVideoIndexChooseTheLane) {
    struct Case {
        std::uint8_t kind, index;
        std::optional<std::size_t> lane;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {2, 3, 5}, {3, 0, 6}, {9, 0, 1}, {0, 9, 0}, {2, 4, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(lane_for(c.kind, c.index), c.lane) << int(c.kind) << "/" << int(c.index);
}

TEST(Lanes, RouteHandsStreamsToOpenLanesAndStopsTheRest) {
    boost::asio::io_context io;
    std::vector<std::pair<int, std::uint32_t>> stops;
    LaneTable<StreamHandle> table;
    for (auto& q : table) q = std::make_shared<LaneQueue<StreamHandle>>(io.get_executor());
    table[kFilesLane]->close();

    auto stream = [&](int id) { return IncomingStream<StreamHandle>{std::make_shared<FakeStream>(FakeStream{id, &stops}), 77}; };
    ASSERT_TRUE(route_to_lane(table, 2, 3, stream(1), true).has_value());
    ASSERT_TRUE(route_to_lane(table, 1, 0, stream(2), false).has_value());
    ASSERT_TRUE(route_to_lane(table, 3, 0, stream(3), false).has_value());
    ASSERT_TRUE(route_to_lane(table, 0, 0, IncomingStream<StreamHandle>{}, false).has_value());

    const auto video = table[5]->try_receive();
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->incoming.stream->id, 1);
    EXPECT_EQ(video->incoming.value, 77u);
    EXPECT_TRUE(video->flag);
    EXPECT_EQ(table[kBulkLane]->try_receive()->incoming.stream->id, 2);
    EXPECT_FALSE(table[kControlLane]->try_receive().has_value());
    // The files lane is closed: its stream is stopped with code 0.
    EXPECT_EQ(stops, (std::vector<std::pair<int, std::uint32_t>>{{3, 0}}));

    const auto bad = route_to_lane(table, 2, 4, stream(4), false);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "Bug: no such video stream");
}

TEST(Lanes, ALaneHoldsABoundedNumberOfUntakenStreams) {
    boost::asio::io_context io;
    std::vector<std::pair<int, std::uint32_t>> stops;
    LaneTable<StreamHandle> table;
    for (auto& q : table) q = std::make_shared<LaneQueue<StreamHandle>>(io.get_executor());
    const auto stream = [&](int id) { return IncomingStream<StreamHandle>{std::make_shared<FakeStream>(FakeStream{id, &stops}), 0}; };
    const int places = static_cast<int>(kLaneStreamPlaces);
    for (int id = 0; id <= places; ++id) ASSERT_TRUE(route_to_lane(table, 0, 0, stream(id), false));
    EXPECT_EQ(table[kControlLane]->size(), kLaneStreamPlaces);
    EXPECT_EQ(stops, (std::vector<std::pair<int, std::uint32_t>>{{places, 0}}));
    // Taking one makes room for the next; the other lanes are untouched by the count.
    (void)table[kControlLane]->try_receive();
    ASSERT_TRUE(route_to_lane(table, 0, 0, stream(100), false));
    ASSERT_TRUE(route_to_lane(table, 1, 0, stream(101), false));
    EXPECT_EQ(stops.size(), 1u);
}

}  // namespace
}  // namespace tovrick::proto
