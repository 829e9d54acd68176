// Colour conversion, Catmull-Rom band scaling and OpenH264 encoding of screen content.
// Goals: conversion at most 2 ms per 1080p frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "host/encoder/bgra_to_i420.hpp"
#include "host/encoder/encode_frame.hpp"
#include "host/encoder/openh264_encoder.hpp"
#include "screen_content.hpp"

namespace tovrick::host {
namespace {

using bench::Content;

// Three separate benchmarks time the stages a screen picture goes through: conversion to I420,
// scaling in bands, and H.264 encoding. Each prepares its pictures and long-lived objects before
// the timed loop, so only the stage itself is measured. The conversion and encoding runs pick
// their dimensions by using the first benchmark argument as an index into kSizes. The scaling run
// has fixed dimensions and ends in an encoder that discards its input, which keeps encoding cost
// out of its time.
struct Size {
    std::uint32_t w, h;
};
constexpr Size kSizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};

void BM_BgraToI420(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const auto px = bench::screen_pictures(Content::moving, s.w, s.h, 1)[0];
    std::vector<std::uint8_t> y(std::size_t{s.w} * s.h), u(std::size_t{chroma_side(s.w)} * chroma_side(s.h)), v(u.size());
    for (auto _ : state) {
        // Rows are tightly packed at four bytes per pixel, so a 1920 pixel row has a stride of
        // 7680 bytes.
        auto ok = bgra_to_i420(px, std::size_t{s.w} * 4, s.w, s.h, I420Planes{y, u, v},
                               static_cast<std::uint32_t>(state.range(1)));
        benchmark::DoNotOptimize(ok);
        // Makes the compiler treat the plane writes as observed; otherwise it could drop them, as
        // nothing reads the planes.
        benchmark::ClobberMemory();
    }
    // As a rate, the total is divided by elapsed time: a 1920x1080 frame is 2.0736 Mpix, so the 2
    // ms goal corresponds to about 1037 Mpix/s.
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(s.w) * s.h * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h) + ", " + std::to_string(state.range(1)) +
                   " threads");
}
// Wall time is used because CPU time counts the calling thread alone and would miss work done on
// other threads.
BENCHMARK(BM_BgraToI420)->ArgsProduct({{0, 1, 2}, {1, scaling_worker_count()}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes the scaled pixels and does nothing with them.
class SinkEncoder final : public VideoEncoder {
public:
    SinkEncoder(std::uint32_t w, std::uint32_t h) : info_{proto::Codec(proto::CodecValue::H264), "sink", false, w, h, 0} {}
    const proto::EncoderInfo& info() const override { return info_; }
    void set_bitrate_kbps(std::uint32_t) override {}
    std::uint8_t ltr_slots() const override { return 0; }
    void set_ltr_control(std::uint32_t) override {}
    EncodeResult encode_memory(std::span<const std::uint8_t> bgra, bool) override {
        benchmark::DoNotOptimize(bgra.data());
        // An empty optional inside a successful result means no error and no frame.
        return std::optional<EncodedFrame>{};
    }
    bool takes_textures() const override { return false; }
    EncodeResult encode_texture(const GpuTexturePart&, bool) override { return std::optional<EncodedFrame>{}; }

private:
    proto::EncoderInfo info_;
};

void BM_ScaleBands(benchmark::State& state) {
    const auto bands = static_cast<std::size_t>(state.range(0));
    const auto px = bench::screen_pictures(Content::scrolling_text, 5120, 1440, 1)[0];
    EncoderSlot slot;
    // The slot outlives the loop, so its resizers, one per band, are reused from one iteration to
    // the next.
    slot.resizers.resize(bands);
    // Both sides shrink to three quarters, 5120 to 3840 and 1440 to 1080, so the aspect ratio is
    // kept.
    slot.encoder = std::make_unique<SinkEncoder>(3840, 1080);
    const FrameInput frame{BgraImage{px, 5120, 1440, 5120 * 4}, std::nullopt};
    for (auto _ : state) benchmark::DoNotOptimize(encode_frame(slot, frame, false));
    state.SetLabel("5120x1440 -> 3840x1080, " + std::to_string(bands) + " bands");
}
BENCHMARK(BM_ScaleBands)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenH264Encode(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const auto content = static_cast<Content>(state.range(1));
    const auto pictures = bench::screen_pictures(content, s.w, s.h, 30);
    auto encoder = OpenH264Encoder::create(s.w, s.h, 60, 8000);
    if (!encoder) {
        state.SkipWithError(encoder.error().text().c_str());
        return;
    }
    std::vector<double> ms;
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // The 30 pictures repeat in order: call 30 wraps to picture 0, so the encoder sees a jump
        // from the last picture back to the first.
        auto r = (*encoder)->encode_memory(pictures[i++ % pictures.size()], false);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        // A call that yields no frame adds no bytes, yet it still counts in the timings and in the
        // bytes/frame divisor.
        if (r && *r) bytes += (*r)->data.size();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["p50_ms"] = ms[ms.size() / 2];
    // With 200 sorted samples this reads index 198, and the median above reads index 100; a single
    // sample gives index 0 for both.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + std::string(bench::content_name(content)));
}
// Two sizes by three kinds of content give six runs; the minimum time gathers more samples for the
// percentiles.
BENCHMARK(BM_OpenH264Encode)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace tovrick::host
