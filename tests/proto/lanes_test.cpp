/*
 * Checks how lanes map to header numbers and priorities, and that numbers outside the set map to
 * none.
 */
#include "proto/lanes.hpp"

#include <gtest/gtest.h>

namespace tovrick::proto {
namespace {

TEST(Lanes, EachLaneHasItsHeaderNumberAndPriority) {
    struct Case {
        LaneKind kind;
        std::uint8_t number;
        std::int32_t priority;
    };
    // Video lane n has number 2 + n, so 0 gives 2 and 3 gives 5; only the two ends are listed.
    const Case cases[] = {{LaneKind::control, 0, 10}, {LaneKind::bulk, 1, 1}, {video_lane(0), 2, 1},
                          {video_lane(3), 5, 1},      {LaneKind::file, 6, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(lane_number(c.kind), c.number);
        EXPECT_EQ(lane_priority(c.kind), c.priority) << int(c.number);
        EXPECT_EQ(lane_kind_of(c.number), c.kind);
    }
}

TEST(Lanes, NumbersAndIndexesBeyondTheSevenLanesNameNone) {
    // Number 6 belongs to files, so video indexes end at 3.
    EXPECT_FALSE(is_lane(video_lane(4)));
    EXPECT_FALSE(lane_kind_of(7).has_value());
    EXPECT_FALSE(lane_kind_of(255).has_value());
    // A relay forwards such a stream all the same, in the middle band.
    EXPECT_EQ(lane_priority(static_cast<LaneKind>(9)), 1);
}

}  // namespace
}  // namespace tovrick::proto
