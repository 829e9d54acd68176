#include "link/direct/path_choice.hpp"

#include <gtest/gtest.h>

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;

const SteadyTime t0{};

TEST(PathFreshness, LimitIsFourMinimumsButAtLeastOneSecond) {
    PathSamples p;
    EXPECT_FALSE(path_is_fresh(p, t0));
    p.push(400, t0);
    EXPECT_TRUE(path_is_fresh(p, t0 + 999ms));
    EXPECT_FALSE(path_is_fresh(p, t0 + 1s));  // fewer than 3 samples: 1 s
    p.push(300, t0);
    p.push(500, t0);
    EXPECT_TRUE(path_is_fresh(p, t0 + 1199ms));  // 4 x 300 ms
    EXPECT_FALSE(path_is_fresh(p, t0 + 1200ms));
    PathSamples fast;
    for (int i = 0; i < 3; ++i) fast.push(10, t0);
    EXPECT_TRUE(path_is_fresh(fast, t0 + 999ms));
    EXPECT_FALSE(path_is_fresh(fast, t0 + 1s));
    for (int i = 0; i < 45; ++i) fast.push(i, t0);
    EXPECT_EQ(fast.samples.size(), PathSamples::kCapacity);
    EXPECT_EQ(fast.minimum(), 5.0);  // the five oldest were dropped
}

TEST(PathFreshness, EchoFromTheFutureCountsAsZero) {
    EXPECT_EQ(echo_rtt_ms(5'000, 9'000), 0.0);
    EXPECT_EQ(echo_rtt_ms(12'500, 10'000), 2.5);
}

// Feeds one echo per path every 250 ms and evaluates, as the task's ticks do.
struct TickRun {
    PathChoice choice;
    SteadyTime now = t0;

    std::optional<PathSwitch> tick(std::optional<double> relay, std::optional<double> direct) {
        now += 250ms;
        if (relay) choice.on_echo(PathKind::relay, *relay, now);
        if (direct) choice.on_echo(PathKind::direct, *direct, now);
        return choice.evaluate(now);
    }
    // Ticks until the first switch; returns how many ticks it took, or -1.
    int until_switch(std::optional<double> relay, std::optional<double> direct, int limit, PathSwitch* out = nullptr) {
        for (int i = 1; i <= limit; ++i)
            if (auto s = tick(relay, direct)) {
                if (out) *out = *s;
                return i;
            }
        return -1;
    }
};

TEST(PathChoiceRules, FirstQualificationSwitchesAtOnceAndWithinTwoMs) {
    TickRun r;
    EXPECT_FALSE(r.tick(20, 22).has_value());
    EXPECT_FALSE(r.tick(20, 22).has_value());
    PathSwitch s{};
    // The third sample qualifies: 22 ms is within 2 ms of the relay's 20.
    EXPECT_EQ(r.until_switch(20, 22, 1, &s), 1);
    EXPECT_EQ(s, (PathSwitch{PathKind::direct, false, 20.0, 22.0}));

    TickRun slow;
    EXPECT_EQ(slow.until_switch(20, 22.5, 40), -1);  // more than 2 ms slower: never
}

TEST(PathChoiceRules, FewRelaySamplesLetAFreshDirectPathQualify) {
    TickRun r;
    EXPECT_EQ(r.until_switch(std::nullopt, 80, 5), 3);
}

TEST(PathChoiceRules, RelayWinsBackOnlyWhenClearlyBetterForThreeSeconds) {
    TickRun r;
    ASSERT_EQ(r.until_switch(50, 50, 3), 3);
    // 54.9 is within max(10 %, 5 ms) of 50: stay on direct.
    EXPECT_EQ(r.until_switch(50, 54.9, 40), -1);
}

TEST(PathChoiceRules, RelayBetterForThreeSecondsSwitchesBack) {
    TickRun r;
    ASSERT_EQ(r.until_switch(50, 50, 3), 3);
    // New direct samples are slower, but the minimum over the ring stays 50 until the
    // three old ones age out after 40 pushes; then 3 s (12 ticks) of a worse minimum.
    PathSwitch s{};
    const int ticks = r.until_switch(50, 60, 100, &s);
    EXPECT_EQ(ticks, 40 + 12);
    EXPECT_EQ(s.to, PathKind::relay);
    EXPECT_FALSE(s.lost);
}

TEST(PathChoiceRules, SilentDirectPathIsLostAndHeldOffForFiveSeconds) {
    TickRun r;
    ASSERT_EQ(r.until_switch(30, 30, 3), 3);
    PathSwitch s{};
    // Echoes stop on the direct path: fresh for max(1 s, 4 x 30 ms) = 1 s.
    EXPECT_EQ(r.until_switch(30, std::nullopt, 10, &s), 4);
    EXPECT_EQ(s.to, PathKind::relay);
    EXPECT_TRUE(s.lost);
    // Echoes resume at once but the hold lasts 5 s, then 2 s of qualification.
    const int back = r.until_switch(30, 30, 100);
    EXPECT_EQ(back, 20 + 8);
}

TEST(PathChoiceRules, WriterFailureForcesTheRelayWithHold) {
    TickRun r;
    ASSERT_EQ(r.until_switch(30, 30, 3), 3);
    const auto s = r.choice.on_failure(r.now);
    EXPECT_EQ(s.to, PathKind::relay);
    EXPECT_TRUE(s.lost);
    EXPECT_FALSE(r.choice.on_direct());
    EXPECT_FALSE(r.choice.samples(PathKind::direct).last_echo.has_value());
    EXPECT_EQ(r.until_switch(30, 30, 100), 20 + 8);
}

}  // namespace
}  // namespace tovrick::link
