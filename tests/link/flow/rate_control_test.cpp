/*
 * Checks the sender's rate controller, its sending window and the feedback that drives both. Most
 * tests register frames in a FlowState, advance the virtual clock and pass in acknowledgements
 * with arrival times in microseconds, then read a snapshot. The publishing and loss rules are
 * called directly on a FlowRecord, where the starting rate is 4000 kbps. Round trips come from the
 * harness clock but arrival gaps come from the times passed in, so a test can vary one without the
 * other. The window wait is tested with a real second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "flow_harness.hpp"
#include "link/flow/flow_ops.hpp"

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;
using test::FlowHarness;

TEST(RateControl, SmoothedRoundTripFromTheFirstTwoSamples) {
    FlowHarness h;
    h.send(1000);
    h.send(1000);
    h.advance(40ms);
    h.flow.on_ack_timing(1, 1'000'000);
    EXPECT_DOUBLE_EQ(h.flow.snapshot().srtt_ms, 40.0);
    h.advance(40ms);
    h.flow.on_ack_timing(2, 1'010'000);
    // Both frames left at time zero, so the second sample is 80 ms. It weighs one eighth: 10 + 35
    // = 45 ms. The front of the window still holds the smaller sample, 40.
    EXPECT_DOUBLE_EQ(h.flow.snapshot().srtt_ms, 0.125 * 80 + 0.875 * 40);
    EXPECT_EQ(h.flow.snapshot().rtt_window.front().first, 40.0);
}

TEST(RateControl, AcksOutsideTheRegisteredRangeChangeNothing) {
    FlowHarness h;
    h.send(1000);
    h.send(1000);
    h.advance(10ms);
    h.flow.on_ack_timing(1, 1'000'000);
    const FlowRecord before = h.flow.snapshot();
    struct Case {
        std::uint32_t frame;
        const char* why;
    };
    // Frame numbers wrap, and 0x80000001 lies exactly half the number range from the acknowledged
    // frame 1. It must not pass for a newer frame.
    for (const Case c : {Case{3, "never registered"}, Case{1, "already acknowledged"}, Case{0, "older"},
                         Case{0x80000001u, "far beyond the wrap"}}) {
        h.flow.on_ack_timing(c.frame, 2'000'000);
        const FlowRecord after = h.flow.snapshot();
        EXPECT_EQ(after.last_acked, before.last_acked) << c.why;
        EXPECT_EQ(after.in_flight.size(), before.in_flight.size()) << c.why;
        EXPECT_EQ(after.srtt_ms, before.srtt_ms) << c.why;
        EXPECT_EQ(after.arrivals.size(), before.arrivals.size()) << c.why;
    }
}

TEST(RateControl, ArrivalsRestartAfterAGapOfMoreThanOneSecond) {
    FlowHarness h;
    for (int i = 0; i < 4; ++i) h.send(1000);
    h.flow.on_ack_timing(1, 5'000'000);
    h.flow.on_ack_timing(2, 5'010'000);
    EXPECT_EQ(h.flow.snapshot().arrivals.size(), 2u);
    // The gap is 6'010'001 - 5'010'000 = 1'000'001 microseconds, one more than a second, so the
    // earlier arrivals are dropped and this one starts a new list.
    h.flow.on_ack_timing(3, 6'010'001);
    EXPECT_EQ(h.flow.snapshot().arrivals.size(), 1u);
    h.flow.on_ack_timing(4, 6'020'000);
    const FlowRecord r = h.flow.snapshot();
    EXPECT_EQ(r.arrivals.size(), 2u);
    EXPECT_FALSE(r.last_increase);  // no rate decision below three arrivals
}

// Four frames of 10000 bytes sent 10 ms apart; the first arrives with an empty queue,
// the others with `queuing` ms of queue. Returns the published rate after the fourth ack.
std::uint32_t rate_after_queue(double queuing, bool exceeded_window) {
    FlowHarness h;
    for (int i = 0; i < 4; ++i) {
        h.send(10000);
        h.advance(10ms);
    }
    for (std::uint32_t f = 1; f <= 4; ++f) {
        const double q = f == 1 ? 0.0 : queuing;
        // The queue delays frames 2 to 4 equally, so they still arrive 10 ms apart. That gives
        // 80000 bits in 10 ms, the 8000 kbps bottleneck used below.
        const auto arrived = static_cast<std::uint64_t>(1'000'000 + (f - 1) * 10'000 + q * 1000);
        if (f == 4 && exceeded_window) {
            // Stop is already set, so the call returns at once, but it still records that the
            // window was exceeded. It has to come before the fourth acknowledgement, whose rate
            // decision uses that record.
            const std::atomic<bool> stop{true};
            EXPECT_FALSE(h.flow.wait_for_window(std::uint64_t{1} << 40, stop));
        }
        h.advance(5ms);
        h.flow.on_ack_timing(f, arrived);
    }
    return h.flow.rate_for_encoder();
}

TEST(RateControl, OveruseByQueuingDelay) {
    struct Case {
        double queuing;
        bool exceeded;
        std::uint32_t rate;
    };
    // Overuse with a measured 8000 kbps bottleneck: min(0.9 x 4000, 0.85 x 8000).
    const Case cases[] = {{31, false, 3600}, {31, true, 3600}, {20, false, 4000}, {20, true, 3600}, {10, true, 4000}};
    // A queue of 31 ms is overuse by itself, 20 ms only together with an exceeded window, and 10
    // ms not even then. The smaller bound is 3600, as 0.85 x 8000 is 6800.
    for (const Case& c : cases)
        EXPECT_EQ(rate_after_queue(c.queuing, c.exceeded), c.rate) << c.queuing << " " << c.exceeded;
}

TEST(RateControl, FloorsOfTheDecrease) {
    EXPECT_EQ(rate_floor(1200), 300u);
    EXPECT_EQ(rate_floor(6000), 1000u);
    // The floor doesn't rise above the value it is computed from, so 200 stays 200.
    EXPECT_EQ(rate_floor(200), 200u);
}

TEST(RateControl, PublishedRateClimbsInStepsOfFivePercent) {
    struct Case {
        double target;
        std::uint32_t max;
        std::uint32_t published;
    };
    // The published rate starts at 4000, so a climb has to reach 4200 to show. A fall to 3999 is
    // published at once, and so is 4100 when it is the maximum, since no full step could ever be
    // reached there.
    const Case cases[] = {{4150, 5000, 4000}, {4199.4, 5000, 4000}, {4200, 5000, 4200},
                          {3999, 5000, 3999}, {4100, 4100, 4100}};
    for (const Case& c : cases) {
        FlowRecord r;
        r.max_kbps = c.max;
        r.target_kbps = c.target;
        publish_rate(r);
        EXPECT_EQ(r.published_kbps, c.published) << c.target;
    }
}

TEST(RateControl, LossReportsOverTwentyFramesCutTheTarget) {
    FlowRecord r;
    r.packets_per_frame = 2.0;
    const SteadyTime t0{std::chrono::hours(5)};
    apply_loss_report(r, 15, 3, t0);
    EXPECT_EQ(r.loss, 0.0);  // 15 frames alone are too few
    apply_loss_report(r, 10, 2, t0 + 500ms);
    // Both reports together lose 5 of 25 frames, so 0.8 of them survive. With two packets to a
    // frame, the loss per packet is 1 - sqrt(0.8), about 0.106, and the target falls by half of
    // that.
    EXPECT_NEAR(r.loss, 1.0 - std::sqrt(0.8), 1e-12);
    EXPECT_NEAR(r.loss, 0.106, 0.001);
    EXPECT_NEAR(1.0 - r.target_kbps / 4000.0, 0.053, 0.001);
    EXPECT_EQ(r.published_kbps, static_cast<std::uint32_t>(std::round(r.target_kbps)));

    // One cut per second; a report after a second apart starts again from zero.
    const double after_cut = r.target_kbps;
    // The last cut was at 500 ms. This report comes 400 ms after it and changes nothing, the next
    // one comes 1100 ms after it and cuts again.
    apply_loss_report(r, 20, 4, t0 + 900ms);
    EXPECT_EQ(r.target_kbps, after_cut);
    apply_loss_report(r, 20, 4, t0 + 1600ms);
    EXPECT_LT(r.target_kbps, after_cut);

    FlowRecord ignored;
    apply_loss_report(ignored, 0, 0, t0);
    // No frames at all, or more lost than sent, is rejected before it is stored as the previous
    // report.
    apply_loss_report(ignored, 5, 6, t0);
    EXPECT_FALSE(ignored.prev_report.at);
}

TEST(RateControl, StalledOnlyAfterTwentySeconds) {
    FlowHarness h;
    EXPECT_FALSE(h.flow.flow_is_stalled());
    h.send(500);
    h.advance(20s);
    EXPECT_FALSE(h.flow.flow_is_stalled());
    // Exactly 20 seconds still counts as alive, one microsecond more does not.
    h.advance(1us);
    EXPECT_TRUE(h.flow.flow_is_stalled());
    h.flow.flow_reset();
    EXPECT_FALSE(h.flow.flow_is_stalled());
    // The reset treats the newest frame sent as acknowledged, which ends the stall.
    EXPECT_EQ(h.flow.snapshot().last_acked, 1u);
}

TEST(RateControl, SendingWindow) {
    FlowHarness h;
    EXPECT_FALSE(h.flow.window_full(std::uint64_t{1} << 40));  // nothing in flight
    h.send(1000);
    // 150 ms x 4000 kbps / 8 = 75000 bytes.
    EXPECT_FALSE(h.flow.window_full(74000));
    // With 1000 bytes in flight, 74000 more fill the window exactly and still fit, and one further
    // byte does not.
    EXPECT_TRUE(h.flow.window_full(74001));
    // These one-byte frames keep the byte count far below 75000, so only the number of frames can
    // close the window: 31 in flight are accepted, 32 are not.
    for (int i = 0; i < 30; ++i) h.send(1);
    EXPECT_FALSE(h.flow.window_full(1));
    h.send(1);
    EXPECT_TRUE(h.flow.window_full(1));  // 32 frames in flight
}

TEST(RateControl, RateLimitRestartsTheController) {
    FlowHarness h;
    h.flow.set_rate_limit(4000, false);
    EXPECT_EQ(h.flow.rate_for_encoder(), 4000u);
    h.flow.set_rate_limit(8000, true);
    const FlowRecord r = h.flow.snapshot();
    EXPECT_EQ(r.max_kbps, 8000u);
    // A restart publishes the new limit directly instead of climbing to it in steps.
    EXPECT_EQ(r.published_kbps, 8000u);
    EXPECT_EQ(r.target_kbps, 8000.0);
    EXPECT_EQ(r.version, 2u);
}

TEST(RateControl, ForgetAndResetWindows) {
    FlowHarness h;
    h.send(100);
    h.send(200);
    h.flow.forget_frame(2);
    FlowRecord r = h.flow.snapshot();
    EXPECT_EQ(r.bytes_in_flight, 100u);
    EXPECT_EQ(r.bytes_sent, 100u);
    h.flow.reset_flow_windows(false);
    r = h.flow.snapshot();
    // Frame 2 was forgotten, yet the mark still covers the newest number used. Frame 1 stays in
    // flight and can be acknowledged, but gives no round trip.
    EXPECT_EQ(r.ignore_acks_through, 2u);
    EXPECT_EQ(r.in_flight.size(), 1u);
    h.flow.on_ack_timing(1, 1000);
    EXPECT_EQ(h.flow.snapshot().srtt_ms, 0.0);  // acknowledged but not measured
    h.flow.reset_flow_windows(true);
    EXPECT_TRUE(h.flow.snapshot().in_flight.empty());
}

TEST(WindowWait, AnAcknowledgementWakesTheEncoderAndStopEndsTheWait) {
    FlowHarness h;
    h.send(100000);
    std::atomic<bool> stop{false};
    std::atomic<bool> room{false};
    // The 100000 bytes in flight exceed the 75000 byte window, so this call has to wait.
    std::thread encoder([&] { room = h.flow.wait_for_window(100000, stop, 10s); });
    while (!h.flow.snapshot().window_exceeded) std::this_thread::yield();
    // The loop above ends once the waiter has found the window full. An acknowledgement before
    // that would empty the window, and there would be no wait to test.
    h.flow.on_ack_timing(1, 1000);
    encoder.join();
    EXPECT_TRUE(room);

    h.send(100000);
    std::thread stopped([&] { room = h.flow.wait_for_window(100000, stop, 10s); });
    while (!h.flow.snapshot().window_exceeded) std::this_thread::yield();
    // The flag is set before the wake, because a waiter woken first would see it still false and
    // go back to waiting.
    stop = true;
    h.flow.wake();
    stopped.join();
    EXPECT_FALSE(room);

    const std::atomic<bool> go_on{false};
    EXPECT_FALSE(h.flow.wait_for_window(100000, go_on, 0ms));  // out of time: send anyway
}

TEST(FlowFeedback, StreamIndexSelectsAStateAndFourOrMoreIsIgnored) {
    FlowHarness h;
    auto streams = new_flow_state(h.clock);
    FlowFeedback feedback(streams);
    streams[2]->ltr_feedback(10, false, {}, std::nullopt);
    feedback.on_ack_timing(2, 1, 1000);
    feedback.on_ack_timing(4, 1, 1000);
    feedback.on_loss_report(7, 10, 1);
    EXPECT_FALSE(feedback.on_frame_lost(9, 0));
    EXPECT_EQ(streams[2]->snapshot().last_acked, 1u);
    EXPECT_EQ(streams[0]->snapshot().version, 0u);
    feedback.reset_flow_windows(true);
    // The reset raises each version by one. Stream 2 had already been raised once by its own
    // traffic, and the calls with index 4, 7 and 9 raised none.
    for (const auto& s : streams) EXPECT_EQ(s->snapshot().version, s == streams[2] ? 2u : 1u);
}

}  // namespace
}  // namespace tovrick::link
