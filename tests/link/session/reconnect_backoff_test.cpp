#include <gtest/gtest.h>

#include <vector>

#include "link/session/reconnect_backoff.hpp"

namespace tovrick::link::test {
namespace {

using std::chrono::milliseconds;

// One failed call: how long it ran before it failed, whether the server's version
// was incompatible, whether the jitter draws its top, and the wait that follows.
struct Step {
    milliseconds call_ran;
    bool incompatible;
    bool top_jitter;
    milliseconds wait;
};

// Draws 0 or the top of the range, and keeps every range asked for.
struct Extremes final : Random {
    bool top = false;
    std::vector<std::uint64_t> highs;
    std::uint64_t uniform(std::uint64_t high) override {
        highs.push_back(high);
        return top ? high : 0;
    }
};

struct Schedule {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Extremes> random = std::make_shared<Extremes>();
    ReconnectBackoff backoff{clock, random};

    milliseconds fail(const Step& step) {
        backoff.call_started();
        clock->advance(step.call_ran);
        random->top = step.top_jitter;
        const milliseconds wait = backoff.wait_after_failure(step.incompatible);
        clock->advance(wait);
        return wait;
    }
};

TEST(ReconnectBackoff, FollowsTheScheduleWithItsResetsAndTheVersionPause) {
    const milliseconds quick{100};
    const Step steps[] = {
        {quick, false, false, milliseconds{500}},
        {quick, false, false, milliseconds{1000}},
        {quick, false, false, milliseconds{2000}},
        {quick, false, false, milliseconds{4000}},
        {quick, false, false, milliseconds{8000}},
        {quick, false, false, milliseconds{10000}},
        {quick, false, false, milliseconds{10000}},
        {quick, true, false, milliseconds{60000}},         // a version mismatch leaves the back-off alone
        {quick, false, true, milliseconds{12500}},         // 10 s plus a quarter
        {milliseconds{20000}, false, false, milliseconds{10000}},  // exactly 20 s: no reset
        {milliseconds{20001}, false, false, milliseconds{500}},    // more than 20 s: reset first
        {quick, false, true, milliseconds{1250}},
        {milliseconds{30000}, true, false, milliseconds{60000}},
        {quick, false, false, milliseconds{2000}},
    };
    Schedule schedule;
    for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(schedule.fail(steps[i]), steps[i].wait) << "step " << i;
    // The jitter is drawn from 0 to a quarter of the back-off in whole milliseconds.
    EXPECT_EQ(schedule.random->highs.front(), 125u);
}

}  // namespace
}  // namespace tovrick::link::test
