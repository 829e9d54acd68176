// Flow and long-term reference operations per acknowledgement; they run under the
// encoder's lock, so they must take microseconds at most.

#include <benchmark/benchmark.h>

#include "link/flow/flow_state.hpp"

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;

// One frame's round: decide, register, acknowledge, with a loss report every 30 frames.
void BM_FlowFrameRound(benchmark::State& state) {
    auto clock = std::make_shared<ManualClock>();
    clock->advance(std::chrono::hours(1));
    FlowState flow(clock);
    std::uint64_t arrived = 1'000'000;
    std::uint32_t frame = 0;
    for (auto _ : state) {
        const LtrControl control = flow.decide_ltr_control(2);
        LtrReport report;
        if (control.mark) report.marked = control.mark_slot;
        if (control.use) report.used = static_cast<std::uint16_t>(1u << control.use_slot);
        frame = flow.ltr_feedback(20000, control.keyframe, control, report).frame;
        clock->advance(16ms);
        arrived += 16'000 + (frame % 7) * 1000;
        flow.on_ack_timing(frame, arrived);
        if (frame % 30 == 0) flow.on_loss_report(30, frame % 90 == 0 ? 4 : 0);
        benchmark::DoNotOptimize(flow.rate_for_encoder());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlowFrameRound);

void BM_FlowAckOnly(benchmark::State& state) {
    auto clock = std::make_shared<ManualClock>();
    clock->advance(std::chrono::hours(1));
    FlowState flow(clock);
    std::uint64_t arrived = 1'000'000;
    for (auto _ : state) {
        const std::uint32_t frame = flow.ltr_feedback(20000, false, {}, std::nullopt).frame;
        clock->advance(16ms);
        arrived += 16'000;
        flow.on_ack_timing(frame, arrived);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlowAckOnly);

}  // namespace
}  // namespace tovrick::link
