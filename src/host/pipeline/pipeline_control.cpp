#include "host/pipeline/pipeline_control.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/run_blocking.hpp"
#include "base/trace.hpp"
#include "host/encoder/openh264_encoder.hpp"
#include "host/pipeline/side_messages.hpp"

namespace tovrick::host {
namespace {

constexpr std::string_view kTarget = "tovrick_host::pipeline";
constexpr std::size_t kStackBytes = 2 * 1024 * 1024;

void wake_window_waiters(PipelineControl& control) {
    control.stop.store(true);
    control.flow->wake();
}

}  // namespace

Result<std::unique_ptr<VideoEncoder>> create_openh264(std::uint32_t width, std::uint32_t height, std::uint8_t fps,
                                                      std::uint32_t kbps) {
    auto encoder = OpenH264Encoder::create(width, height, fps, kbps);
    if (!encoder) return std::unexpected(encoder.error());
    return std::unique_ptr<VideoEncoder>(std::move(*encoder));
}

std::string encoder_thread_name(std::uint8_t stream) { return "tovrick-encoder-" + std::to_string(stream); }

PipelineHandle spawn_encoder_thread(PipelineStart start) {
    auto control = std::make_shared<PipelineControl>(start.flow, start.cursor, start.settings);
    auto body = [start = std::move(start), control]() mutable { run_pipeline(std::move(start), control); };
    auto thread = platform::SizedThread::start(kStackBytes, std::move(body));
    if (!thread) {
        std::fputs("spawn encoder\n", stderr);
        std::abort();
    }
    return PipelineHandle{control, std::move(*thread)};
}

void update_pipeline_settings(PipelineControl& control, const proto::QualitySettings& settings) {
    {
        const std::lock_guard lock(control.mutex);
        control.settings = settings;
    }
    // After the mutex: the thread reads the generation first, so it never misses a change.
    control.settings_generation.fetch_add(1);
    control.flow->wake();
}

PipelineHandle::~PipelineHandle() {
    if (thread && control) wake_window_waiters(*control);
}

boost::asio::awaitable<void> stop_pipeline(PipelineHandle& handle, boost::asio::thread_pool& blocking) {
    wake_window_waiters(*handle.control);
    if (handle.thread) {
        platform::SizedThread thread = std::move(*handle.thread);
        handle.thread.reset();
        auto join = [&thread] { thread.join(); };
        const boost::asio::any_io_executor pool = blocking.get_executor();
        co_await run_blocking(pool, std::move(join));
    }
    wake_window_waiters(*handle.control);
    handle.control.reset();
}

void close_encoder(EncoderSlot& slot) {
    if (!slot.encoder) return;
    const auto started = std::chrono::steady_clock::now();
    slot.encoder.reset();
    slot.texture_path = false;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (took > std::chrono::milliseconds(500))
        trace::warn(kTarget, "closing the encoder took long", {{"took_ms", static_cast<std::int64_t>(took.count())}});
}

bool send_host_notice(const link::SessionQueueHandle& queue, PipelineControl& control, CaptureClock& clock,
                      const proto::Notice& notice) {
    return send_host_msg(queue, clock, control.stop, proto::host_msg::Notice{notice}) == SideSend::queued;
}

}  // namespace tovrick::host
