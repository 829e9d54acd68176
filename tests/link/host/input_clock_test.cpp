#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/trace_capture.hpp"
#include "link/host/session/input_clock.hpp"

namespace tovrick::link {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const SteadyTime epoch{};

struct Step {
    milliseconds at;  // host time since the clock's epoch
    std::int64_t t;   // the controller's stamp, microseconds
    bool drop;
};

struct Scenario {
    std::string name;
    std::vector<Step> steps;
    std::int64_t baseline_after;
    std::size_t resync_warnings;
};

// A controller whose stamps trail the host by `late_us` at each whole second in [from, to].
std::vector<Step> trailing(int from, int to, std::int64_t late_us, bool drop) {
    std::vector<Step> steps;
    for (int s = from; s <= to; ++s) steps.push_back({seconds(s), s * 1'000'000LL - late_us, drop});
    return steps;
}

std::vector<Step> joined(std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class InputClockScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(InputClockScenarios, DropsLateInputAndRebasesAfterFiveSeconds) {
    const Scenario& s = GetParam();
    trace::Capture capture;
    InputClock clock(epoch);
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const Step& step = s.steps[i];
        EXPECT_EQ(clock.check_input_clock(static_cast<std::uint64_t>(step.t), epoch + step.at), step.drop)
            << "step " << i << " at " << step.at.count() << " ms";
    }
    EXPECT_EQ(clock.baseline(), s.baseline_after);
    EXPECT_EQ(capture.with_message("input has been arriving late for 5s, the network path got slower: resynchronizing")
                  .size(),
              s.resync_warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputClockScenarios,
    ::testing::Values(
        Scenario{"fresh_clock_takes_the_first_sample", {{seconds(1), 0, false}}, 1'000'000, 0},
        // 10 s let the baseline rise by at most 10 ms; the smaller sample wins.
        Scenario{"baseline_rises_one_ms_per_second",
                 {{seconds(1), 0, false}, {seconds(11), 11'000'000 - 1'005'000, false}},
                 1'005'000,
                 0},
        Scenario{"baseline_falls_at_once",
                 {{seconds(1), 0, false}, {seconds(2), 1'500'000, false}},
                 500'000,
                 0},
        Scenario{"two_seconds_late_is_in_time",
                 {{seconds(10), 10'000'000, false}, {seconds(10), 8'000'000, false}},
                 0,
                 0},
        Scenario{"one_microsecond_more_is_late",
                 {{seconds(10), 10'000'000, false}, {seconds(10), 8'000'000 - 1, true}},
                 0,
                 0},
        // Late from 11 s on; 16 s is exactly 5 s into the stretch, 17 s rebases.
        Scenario{"steady_three_seconds_late_rebases_once",
                 joined({{{seconds(10), 10'000'000, false}},
                         trailing(11, 16, 3'000'000, true),
                         trailing(17, 17, 3'000'000, false),
                         trailing(18, 20, 3'000'000, false)}),
                 3'000'000,
                 1},
        Scenario{"timely_input_ends_the_stretch",
                 joined({{{seconds(10), 10'000'000, false}},
                         trailing(11, 14, 3'000'000, true),
                         {{seconds(15), 15'000'000, false}},
                         trailing(16, 20, 3'000'000, true)}),
                 5'000,
                 0},
        Scenario{"host_time_before_the_epoch_counts_as_zero",
                 {{milliseconds(-5), 0, false}, {milliseconds(0), 0, false}},
                 0,
                 0}),
    [](const auto& info) { return info.param.name; });

TEST(ControllerLiveness, MeasuresSilenceAndNeverGoesNegative) {
    ControllerLiveness liveness(epoch + seconds(5));
    EXPECT_EQ(liveness.since_last_heard(epoch), std::chrono::steady_clock::duration::zero());
    EXPECT_EQ(liveness.since_last_heard(epoch + seconds(35)), seconds(30));
    liveness.mark_heard(epoch + seconds(40));
    EXPECT_EQ(liveness.since_last_heard(epoch + seconds(40)), std::chrono::steady_clock::duration::zero());
    EXPECT_EQ(liveness.since_last_heard(epoch + seconds(41)), seconds(1));
}

}  // namespace
}  // namespace tovrick::link
