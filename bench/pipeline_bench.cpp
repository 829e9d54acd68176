// One stream's whole encoder thread (capture slot, pacing, window, encode, packet) per
// frame, next to the bare OpenH264 encode of the same frames in the same run.
// Goals: the pipeline at least 0.9 times the bare rate, and 30 fps at 1080p on two cores.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <thread>

#include "host/encoder/openh264_encoder.hpp"
#include "host/pipeline/pipeline_control.hpp"
#include "link/media/media_header.hpp"
#include "posted_display.hpp"
#include "screen_content.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::PostedDisplay;

struct Stream {
    Stream() : registry(std::make_shared<SteadyCaptureClock>(), display) {
        io_thread = std::thread([this] { io.run(); });
        auto [sender, receiver] = link::make_frame_channel(io.get_executor());
        boost::asio::co_spawn(io, drain_frames(std::move(receiver)), boost::asio::detached);
        boost::asio::co_spawn(io, drain_messages(), boost::asio::detached);
        proto::QualitySettings q;
        q.fps = 120;  // the highest rate: pacing is not what is measured
        q.bitrate_kbps = 8000;
        handle = spawn_encoder_thread(PipelineStart{.captures = &registry,
                                                    .target = CaptureTarget{0},
                                                    .flow = flow,
                                                    .cursor = std::make_shared<CursorState>(),
                                                    .frames = std::move(sender),
                                                    .queue = link::SessionQueueHandle(queue),
                                                    .session_link = nullptr,
                                                    .settings = q,
                                                    .stream = 0});
    }
    ~Stream() {
        boost::asio::co_spawn(io, stop_pipeline(handle, blocking), boost::asio::use_future).get();
        registry.wait_for_threads(20s);
        work.reset();
        io_thread.join();
    }

    // Posts one picture and waits until its packet is on the frame channel.
    void one_frame(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h) {
        std::unique_lock lock(mutex);
        const std::size_t before = packets;
        display->post(px, w, h);
        changed.wait(lock, [&] { return packets > before; });
    }

    boost::asio::awaitable<void> drain_frames(link::FrameReceiver receiver) {
        std::uint64_t arrived = 0;
        while (auto frame = co_await receiver.receive()) {
            // Acknowledged at once, as a controller on a fast link would.
            flow->on_ack_timing(link::media_seq(std::span(**frame).subspan(4)), arrived += 8000);
            const std::lock_guard lock(mutex);
            ++packets;
            changed.notify_all();
        }
    }
    boost::asio::awaitable<void> drain_messages() {
        for (;;) {
            auto frame = co_await link::take_session_frame(*queue, link::FrameClass::Control);
            if (!frame) break;
        }
    }

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    boost::asio::thread_pool blocking{1};
    std::thread io_thread;
    std::shared_ptr<PostedDisplay> display = std::make_shared<PostedDisplay>();
    CaptureRegistry registry;
    std::shared_ptr<link::FlowState> flow = std::make_shared<link::FlowState>();
    std::shared_ptr<link::SessionQueue> queue = std::make_shared<link::SessionQueue>(io.get_executor());
    PipelineHandle handle;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t packets = 0;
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

BENCHMARK_MAIN();
