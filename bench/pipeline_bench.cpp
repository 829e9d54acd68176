// One stream's whole encoder thread (capture slot, pacing, window, encode, packet) per
// frame, next to the bare OpenH264 encode of the same frames in the same run.
// Goals: the pipeline at least 0.9 times the bare rate, and 30 fps at 1080p on two cores.

#include <benchmark/benchmark.h>

#include <sched.h>

#include "host/encoder/openh264_encoder.hpp"
#include "link/media/media_header.hpp"
#include "pipeline_rig.hpp"
#include "screen_content.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stream's thread with every packet acknowledged at once, as a controller on a fast
// link would; one posted picture at a time, each waited for on the frame channel.
struct Stream {
    Stream() {
        rig.hardware->open_fails = true;
        rig.use_openh264 = true;
        rig.on_packet = [this](const link::Bytes& frame) {
            rig.flow->on_ack_timing(link::media_seq(std::span(frame).subspan(4)), arrived += 8000);
        };
        rig.start(testing::quality(120, 8000));  // the highest rate: pacing is not what is measured
    }
    void one_frame(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h) {
        rig.display->post(px, w, h);
        rig.wait_packets(++frames);
    }

    testing::PipelineRig rig;
    std::uint64_t arrived = 0;  // touched only by the rig's io thread
    std::size_t frames = 0;
};

void BM_PipelineAgainstBareEncode(benchmark::State& state) {
    const auto content = static_cast<bench::Content>(state.range(0));
    const int cores = static_cast<int>(state.range(1));
    if (cores > 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0; c < cores; ++c) CPU_SET(c, &set);
        sched_setaffinity(0, sizeof(set), &set);  // threads started from here on inherit it
    }
    constexpr std::uint32_t w = 1920, h = 1080;
    constexpr int kFrames = 90;
    const auto pictures = bench::screen_pictures(content, w, h, 30);
    double bare_ms = 0, pipeline_ms = 0;
    for (auto _ : state) {
        auto bare = OpenH264Encoder::create(w, h, 120, 8000);
        const auto b0 = Clock::now();
        for (int i = 0; i < kFrames; ++i) benchmark::DoNotOptimize((*bare)->encode_memory(pictures[i % 30], i == 0));
        bare_ms = std::chrono::duration<double, std::milli>(Clock::now() - b0).count() / kFrames;

        Stream stream;
        stream.one_frame(pictures[0], w, h);  // encoder creation and the first key frame
        const auto p0 = Clock::now();
        for (int i = 1; i <= kFrames; ++i) stream.one_frame(pictures[i % 30], w, h);
        pipeline_ms = std::chrono::duration<double, std::milli>(Clock::now() - p0).count() / kFrames;
    }
    if (cores > 0) {
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &all);
        sched_setaffinity(0, sizeof(all), &all);
    }
    state.counters["bare_ms"] = bare_ms;
    state.counters["pipeline_ms"] = pipeline_ms;
    state.counters["pipeline_fps"] = 1000.0 / pipeline_ms;
    state.counters["ratio"] = bare_ms / pipeline_ms;
    state.SetLabel(std::string(bench::content_name(content)) + (cores > 0 ? ", " + std::to_string(cores) + " cores" : ""));
}
BENCHMARK(BM_PipelineAgainstBareEncode)
    ->ArgsProduct({{0, 1, 2}, {0, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tovrick::host
