#pragma once

// The session's handle on one stream's encoder thread: starting it, changing its quality
// settings while it runs, asking for key frames, stopping and joining it; and the two
// small operations the thread shares with it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "host/capture/capture_registry.hpp"
#include "host/capture/cursor_state.hpp"
#include "host/encoder/encode_frame.hpp"
#include "host/encoder/hardware_encoders.hpp"
#include "link/flow/flow_state.hpp"
#include "link/paths/frame_channel.hpp"
#include "link/queue/session_queue.hpp"
#include "platform/sized_thread/sized_thread.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::host {

// Shared by the session and one encoder thread.
struct PipelineControl {
    PipelineControl(std::shared_ptr<link::FlowState> f, std::shared_ptr<CursorState> c, proto::QualitySettings s)
        : flow(std::move(f)), cursor(std::move(c)), settings(s) {}

    const std::shared_ptr<link::FlowState> flow;
    const std::shared_ptr<CursorState> cursor;
    std::mutex mutex;                  // guards `settings` only
    proto::QualitySettings settings;
    std::atomic<std::uint64_t> settings_generation{0};  // bumped after every change
    std::atomic<std::uint32_t> last_keyframe{0};        // written by the encoder thread
    std::atomic<bool> keyframe_requested{true};         // the first frame is a key frame
    std::atomic<bool> stop{false};
};

// Makes the stream's software encoder; OpenH264 unless a test says otherwise.
using SoftwareEncoderFactory = std::function<Result<std::unique_ptr<VideoEncoder>>(
    std::uint32_t width, std::uint32_t height, std::uint8_t fps, std::uint32_t kbps)>;
Result<std::unique_ptr<VideoEncoder>> create_openh264(std::uint32_t width, std::uint32_t height, std::uint8_t fps,
                                                      std::uint32_t kbps);

// What the session hands a new encoder thread.
struct PipelineStart {
    CaptureRegistry* captures = nullptr;  // outlives the thread
    CaptureTarget target;
    std::shared_ptr<link::FlowState> flow;
    std::shared_ptr<CursorState> cursor;
    link::FrameSender frames;             // the stream's frame channel
    link::SessionQueueHandle queue;       // the session's send queue
    std::shared_ptr<void> session_link;   // held until the thread ends
    proto::QualitySettings settings;
    std::uint8_t stream = 0;
    std::shared_ptr<HardwareEncoders> hardware = system_hardware_encoders();
    SoftwareEncoderFactory software = create_openh264;
};

struct PipelineHandle {
    PipelineHandle() = default;
    PipelineHandle(std::shared_ptr<PipelineControl> c, std::optional<platform::SizedThread> t)
        : control(std::move(c)), thread(std::move(t)) {}
    PipelineHandle(PipelineHandle&&) noexcept = default;
    PipelineHandle& operator=(PipelineHandle&&) noexcept = default;
    // A handle dropped without stop_pipeline (its session torn down mid-way) still stops
    // the thread before joining it: a join alone would wait for a thread that never ends.
    ~PipelineHandle();

    std::shared_ptr<PipelineControl> control;
    std::optional<platform::SizedThread> thread;  // none once joined
};

// "tovrick-encoder-" and the stream number.
std::string encoder_thread_name(std::uint8_t stream);

// Starts the encoder thread (2 MiB stack); a thread that can't be created stops the
// program.
PipelineHandle spawn_encoder_thread(PipelineStart start);

// The thread picks the new settings up at its next pass.
void update_pipeline_settings(PipelineControl& control, const proto::QualitySettings& settings);

// Stops the thread, ending any wait for the send window at once, and joins it on
// `blocking` so that the caller's executor never blocks.
boost::asio::awaitable<void> stop_pipeline(PipelineHandle& handle, boost::asio::thread_pool& blocking);

// Drops the slot's encoder; a drop over 500 ms is worth a warning.
void close_encoder(EncoderSlot& slot);

// Queues the notice, retrying every 5 ms while the queue is full, giving up once `stop`
// is set; true when it was queued.
bool send_host_notice(const link::SessionQueueHandle& queue, PipelineControl& control, CaptureClock& clock,
                      const proto::Notice& notice);

// The encoder thread's body.
void run_pipeline(PipelineStart start, std::shared_ptr<PipelineControl> control);

}  // namespace tovrick::host
