#pragma once

// Every capture target has at most one capture thread, shared by all its consumers:
// joining starts the thread when the target has none, dropping the last handle stops it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/capture/capture_clock.hpp"
#include "host/capture/frame_slot.hpp"
#include "host/capture/window_source.hpp"

namespace tovrick::host {

class CaptureRegistry;

// What a capture thread shows: a display by its index, or a shared window.
struct CaptureTarget {
    std::uint8_t display = 0;
    std::shared_ptr<SharedWindow> window = {};
};

// One consumer's membership of a capture; the drop leaves it. It must not outlive its
// registry.
class CaptureHandle {
public:
    CaptureHandle() = default;
    CaptureHandle(CaptureRegistry& registry, std::shared_ptr<FrameSlot> slot, std::uint64_t consumer_id)
        : registry_(&registry), slot_(std::move(slot)), consumer_id_(consumer_id) {}
    CaptureHandle(CaptureHandle&& other) noexcept;
    CaptureHandle& operator=(CaptureHandle&& other) noexcept;
    ~CaptureHandle() { release(); }

    const std::shared_ptr<FrameSlot>& slot() const noexcept { return slot_; }
    std::uint64_t consumer_id() const noexcept { return consumer_id_; }
    explicit operator bool() const noexcept { return slot_ != nullptr; }

    // Leaves the capture now (release_capture); the handle becomes empty.
    void release() noexcept;

private:
    CaptureRegistry* registry_ = nullptr;
    std::shared_ptr<FrameSlot> slot_;
    std::uint64_t consumer_id_ = 0;
};

// "tovrick-capture-" and the display index.
std::string capture_thread_name(std::uint8_t display);

class CaptureRegistry {
public:
    // Without `windows`, window captures fail to start.
    CaptureRegistry(std::shared_ptr<CaptureClock> clock, std::shared_ptr<DisplayBackend> backend,
                    std::shared_ptr<WindowBackend> windows = nullptr);
    // Waits for the threads it started; they end once their last handle is gone.
    ~CaptureRegistry();
    CaptureRegistry(const CaptureRegistry&) = delete;
    CaptureRegistry& operator=(const CaptureRegistry&) = delete;

    CaptureHandle spawn_capture_thread(CaptureTarget target, std::uint8_t fps, bool draw_cursor);
    void set_capture_fps(const CaptureHandle& handle, std::uint8_t fps);

    // True once every thread this registry started has ended, within the timeout.
    bool wait_for_threads(std::chrono::nanoseconds timeout);

    CaptureClock& clock() noexcept { return *clock_; }
    DisplayBackend& backend() noexcept { return *backend_; }
    WindowBackend* windows() noexcept { return windows_.get(); }

private:
    friend class CaptureHandle;
    void release_capture(FrameSlot& slot, std::uint64_t consumer_id) noexcept;
    void thread_ended();

    std::shared_ptr<CaptureClock> clock_;
    std::shared_ptr<DisplayBackend> backend_;
    std::shared_ptr<WindowBackend> windows_;

    std::mutex mutex_;  // before any slot's consumers mutex
    std::map<CaptureKey, std::weak_ptr<FrameSlot>> slots_;

    std::mutex threads_mutex_;
    std::condition_variable threads_ended_;
    std::size_t running_threads_ = 0;
};

// The capture thread of one target: opens its source, paces itself at its consumers'
// highest rate, publishes into the slot; a display's source is reopened on errors, a
// window's capture ends at its first. Ends when the slot stops.
void run_capture(CaptureClock& clock, DisplayBackend& displays, WindowBackend* windows, const CaptureTarget& target,
                 FrameSlot& slot);

}  // namespace tovrick::host
