#pragma once

// One encoder thread on real time over a display whose pictures the test posts, with
// the session's send queue and the stream's frame channel drained into lists. Shared
// by the pipeline tests and the pipeline benchmark.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "../encoder/fake_encoder.hpp"
#include "host/pipeline/pipeline_control.hpp"
#include "posted_display.hpp"
#include "proto/framing.hpp"

namespace tovrick::host::testing {

using namespace std::chrono_literals;

// Hardware encoders made of fakes: `open_fails` makes every opening fail, else each
// opened encoder answers with `answer` (600 bytes by default).
class FakeHardware final : public HardwareEncoders {
public:
    std::vector<proto::Codec> available_codecs() override { return codecs; }
    bool windows_to_go_check() override { return false; }
    Result<std::unique_ptr<VideoEncoder>> open(const HardwareEncoderRequest& r) override {
        const std::lock_guard lock(mutex);
        requests.push_back(r);
        if (open_fails) return fail("the fake has no encoder");
        auto e = std::make_unique<FakeEncoder>(r.width, r.height, true, slots);
        e->info_.codec = r.codec;
        if (answer) e->answer = answer;
        return std::unique_ptr<VideoEncoder>(std::move(e));
    }

    std::mutex mutex;
    std::vector<HardwareEncoderRequest> requests;
    std::vector<proto::Codec> codecs{proto::Codec(proto::CodecValue::H264)};
    bool open_fails = false;
    std::uint8_t slots = 0;
    std::function<EncodeResult(bool)> answer;
};

struct PipelineRig {
    // Over the posted display, or over `backend`; windows from `windows`.
    explicit PipelineRig(std::shared_ptr<DisplayBackend> backend = nullptr,
                         std::shared_ptr<WindowBackend> windows = nullptr)
        : registry(std::make_shared<SteadyCaptureClock>(), backend ? backend : display, std::move(windows)) {
        thread = std::thread([this] { io.run(); });
        auto [sender, receiver] = link::make_frame_channel(io.get_executor());
        frames_out = std::move(sender);
        boost::asio::co_spawn(io, drain_frames(std::move(receiver)), boost::asio::detached);
        boost::asio::co_spawn(io, drain_messages(), boost::asio::detached);
    }

    ~PipelineRig() {
        stop();
        queue_handle.reset();
        frames_out.reset();
        // The capture threads use the registry; they must be gone before it is.
        if (!registry.wait_for_threads(20s)) std::abort();
        work.reset();
        thread.join();
    }

    void start(proto::QualitySettings settings, CaptureTarget target = {}) {
        auto software = [this](std::uint32_t w, std::uint32_t h, std::uint8_t fps,
                               std::uint32_t kbps) -> Result<std::unique_ptr<VideoEncoder>> {
            software_created.fetch_add(1);
            if (use_openh264) return create_openh264(w, h, fps, kbps);
            auto e = std::make_unique<FakeEncoder>(w, h);
            if (software_answer) e->answer = software_answer;
            return std::unique_ptr<VideoEncoder>(std::move(e));
        };
        PipelineStart s{.captures = &registry,
                        .target = std::move(target),
                        .flow = flow,
                        .cursor = cursor,
                        .frames = *frames_out,
                        .queue = *queue_handle,
                        .session_link = nullptr,
                        .settings = settings,
                        .stream = 2,
                        .hardware = hardware,
                        .software = software};
        handle = spawn_encoder_thread(std::move(s));
    }

    void stop() {
        if (!handle.control) return;
        boost::asio::co_spawn(io, stop_pipeline(handle, blocking), boost::asio::use_future).get();
    }

    // Waits (real time, generously) until `n` packets arrived; false on the deadline.
    bool wait_packets(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return packets.size() >= n; });
    }
    bool wait_message(const std::function<bool(const proto::HostMsg&)>& match) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return std::any_of(messages.begin(), messages.end(), match); });
    }
    std::vector<link::Bytes> packets_now() {
        const std::lock_guard lock(mutex);
        return packets;
    }
    std::vector<proto::HostMsg> messages_now() {
        const std::lock_guard lock(mutex);
        return messages;
    }

    boost::asio::awaitable<void> drain_frames(link::FrameReceiver receiver) {
        while (auto frame = co_await receiver.receive()) {
            if (on_packet) on_packet(**frame);
            const std::lock_guard lock(mutex);
            packets.push_back(**frame);
            changed.notify_all();
        }
    }
    boost::asio::awaitable<void> drain_messages() {
        while (auto frame = co_await link::take_session_frame(*queue, link::FrameClass::Control)) {
            const auto& bytes = **frame;
            auto decoded = proto::decode_host_msg(std::span(bytes).subspan(4));
            const std::lock_guard lock(mutex);
            if (auto* m = std::get_if<proto::HostMsg>(&decoded)) messages.push_back(*m);
            changed.notify_all();
        }
    }

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    boost::asio::thread_pool blocking{1};
    std::thread thread;

    std::shared_ptr<PostedDisplay> display = std::make_shared<PostedDisplay>();
    CaptureRegistry registry;
    std::shared_ptr<link::FlowState> flow = std::make_shared<link::FlowState>();
    std::shared_ptr<CursorState> cursor = std::make_shared<CursorState>();
    std::shared_ptr<link::SessionQueue> queue = std::make_shared<link::SessionQueue>(io.get_executor());
    std::optional<link::SessionQueueHandle> queue_handle{link::SessionQueueHandle(queue)};
    std::optional<link::FrameSender> frames_out;
    std::shared_ptr<FakeHardware> hardware = std::make_shared<FakeHardware>();
    std::atomic<int> software_created{0};
    bool use_openh264 = false;
    std::function<EncodeResult(bool)> software_answer;
    PipelineHandle handle;
    // Sees each packet as it arrives (a benchmark acknowledges it there).
    std::function<void(const link::Bytes&)> on_packet;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<link::Bytes> packets;  // length frames as the media writer gets them
    std::vector<proto::HostMsg> messages;
};

inline proto::QualitySettings quality(std::uint8_t fps = 30, std::uint32_t kbps = 4000) {
    proto::QualitySettings q;
    q.fps = fps;
    q.bitrate_kbps = kbps;
    q.adaptive = false;
    return q;
}

// The media header inside a length frame.
inline std::span<const std::uint8_t> header_of(const link::Bytes& frame) {
    return std::span(frame).subspan(4, frame[4 + 3]);
}

}  // namespace tovrick::host::testing
