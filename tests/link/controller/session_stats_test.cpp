/*
 * Checks how raw counters become the rates the console is shown. A first compute_window call opens
 * the window, the counters are filled, and a second call at a later time closes it, works out the
 * rates and clears them. stats_event then turns the result into an event. The times are made up
 * from t0, so nothing here depends on how fast the test runs.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "link/controller/session_stats.hpp"

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point{} + 1h;

// One window of `length` after the first tick, with `fill` applied to its counters.
template <class Fill>
SessionStats one_window(Clock::duration length, Fill fill, float previous_stall = 0) {
    SessionStats stats;
    stats.stall_pct = previous_stall;
    std::optional<Clock::time_point> start;
    // This first call leaves the preset stall value alone: 0.1 ends up as 0.05 through the one
    // halving of the second call.
    compute_window(stats, start, t0);
    fill(stats);
    compute_window(stats, start, t0 + length);
    return stats;
}

TEST(SessionStatsTest, FirstTickOnlyStartsTheWindow) {
    SessionStats stats;
    stats.video_packets[0] = 60;
    stats.media_bytes = 1000;
    std::optional<Clock::time_point> start;
    compute_window(stats, start, t0);
    EXPECT_EQ(start, t0);
    // The opening tick keeps what was counted before it, so those packets fall into the first full
    // window.
    EXPECT_EQ(stats.video_packets[0], 60u);
    const auto event = stats_event(stats, false);
    EXPECT_EQ(event, (event::Stats{0, 0, std::nullopt, std::nullopt, 0, 0, 0, 0, false}));
}

TEST(SessionStatsTest, RatesOfOneWindow) {
    struct Case {
        const char* name;
        Clock::duration length;
        std::array<std::uint32_t, 4> packets;
        std::uint64_t bytes;
        float fps;
        float kbps;
    };
    // The window's length divides both rates: 30 packets in 0.5 s are 60 a second, and 125000
    // bytes are 1000 kilobits, or 2000 a second. A window of zero length counts as 1 ms, so one
    // packet gives 1000 and nothing is divided by zero.
    const Case cases[] = {
        {"busiest stream, not the sum", 1s, {60, 30, 0, 0}, 0, 60.0f, 0.0f},
        {"bytes to kilobits", 1s, {}, 250000, 0.0f, 2000.0f},
        {"half a second doubles", 500ms, {30, 0, 0, 0}, 125000, 60.0f, 2000.0f},
        {"a clock that stands still counts a millisecond", 0s, {1, 0, 0, 0}, 0, 1000.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const auto stats = one_window(c.length, [&](SessionStats& s) {
            s.video_packets = c.packets;
            s.media_bytes = c.bytes;
        });
        EXPECT_FLOAT_EQ(stats.fps, c.fps) << c.name;
        EXPECT_FLOAT_EQ(stats.kbps, c.kbps) << c.name;
        EXPECT_EQ(stats.video_packets, (std::array<std::uint32_t, 4>{})) << c.name;
        EXPECT_EQ(stats.media_bytes, 0u) << c.name;
    }
}

TEST(SessionStatsTest, StallPercentageIsSmoothed) {
    struct Case {
        std::uint32_t frames, stalled, completed;
        float previous, expected;
    };
    // The result is the mean of the previous value and this window's v: (10 + 50) / 2 = 30 and (0
    // + 100) / 2 = 50. In a quiet window v is 0, so the value halves, and below 0.05 it becomes
    // exactly 0.
    const Case cases[] = {
        {10, 2, 3, 10.0f, 30.0f},   // v = 50
        {2, 3, 4, 0.0f, 50.0f},     // more stalls than frames: v = 100
        {0, 0, 0, 0.09f, 0.0f},     // halved below 0.05
        {0, 0, 0, 0.1f, 0.05f},     // 0.05 itself stays
    };
    for (const auto& c : cases) {
        const auto stats = one_window(1s, [&](SessionStats& s) {
            add_report(s, c.frames, c.stalled);
            s.completed_frames = c.completed;
        }, c.previous);
        EXPECT_FLOAT_EQ(stats.stall_pct, c.expected) << c.frames << "/" << c.stalled << "/" << c.completed;
        EXPECT_EQ(stats.report_frames + stats.report_stalled + stats.completed_frames, 0u);
    }
}

TEST(SessionStatsTest, StallDecaysByHalfEachQuietSecond) {
    SessionStats stats;
    stats.stall_pct = 30;
    std::optional<Clock::time_point> start;
    compute_window(stats, start, t0);
    std::vector<float> seen;
    // From 30 the ninth tick gives about 0.059, and the tenth, about 0.029, is cut to 0. The bound
    // of 20 keeps the loop finite if the value never got there.
    for (int i = 1; stats.stall_pct > 0 && i < 20; ++i) {
        compute_window(stats, start, t0 + i * 1s);
        seen.push_back(stats.stall_pct);
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_FLOAT_EQ(seen[0], 15.0f);
    EXPECT_FLOAT_EQ(seen[1], 7.5f);
    EXPECT_FLOAT_EQ(seen[2], 3.75f);
    EXPECT_EQ(seen.back(), 0.0f);
    EXPECT_GT(seen[seen.size() - 2], 0.05f);
}

TEST(SessionStatsTest, EventCarriesTotalsAndTheDirectFlag) {
    SessionStats stats;
    stats.rtt_ms = 12.5f;
    stats.jitter_ms = 1.5f;
    stats.width = 1920;
    stats.height = 1080;
    // A running total, unlike `video_packets`: closing a window leaves it as it is, so the event
    // still shows 900.
    stats.video_packet_count = 900;
    std::optional<Clock::time_point> start;
    compute_window(stats, start, t0);
    compute_window(stats, start, t0 + 1s);
    EXPECT_EQ(stats_event(stats, true), (event::Stats{0, 0, 12.5f, 1.5f, 0, 1920, 1080, 900, true}));
}

}  // namespace
}  // namespace tovrick::link
