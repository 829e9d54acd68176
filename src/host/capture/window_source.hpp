#pragma once

// Capture of one shared window: the source a capture thread acquires from, fed with the
// window system's change notices, following size changes by rebuilding its buffer.

#include <memory>

#include "host/capture/capture_source.hpp"
#include "host/capture/shared_window.hpp"
#include "platform/window_capture/window_pixels.hpp"
#include "platform/window_system/window_system.hpp"

namespace tovrick::host {

// Where window capture sources come from.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual platform::WindowSystem& window_system() = 0;
    virtual Result<std::unique_ptr<platform::WindowPixels>> open_pixels(platform::WindowHandle window) = 0;
};

// Each side 1 to 16384, the area at most 8192 x 4320.
bool window_size_allowed(platform::WindowExtent size) noexcept;

class WindowSource final : public CaptureSource {
public:
    // `pixels` already has its buffer of `size`.
    WindowSource(std::unique_ptr<platform::WindowPixels> pixels, std::shared_ptr<SharedWindow> window,
                 platform::WindowSystem& windows, platform::WindowExtent size);

    // Waits for a notice; the window's picture when it is shown and has the buffer's
    // size. Never a cursor: the controller draws it.
    Result<CaptureResult> acquire(std::chrono::milliseconds timeout, FramePool& pool, bool draw_cursor) override;

private:
    enum class Shown : std::uint8_t { available, minimised, unavailable };
    Shown window_shown();
    Result<std::uint32_t> take_notices(std::chrono::milliseconds timeout);
    Result<CaptureResult> picture(FramePool& pool);

    std::unique_ptr<platform::WindowPixels> pixels_;
    std::shared_ptr<SharedWindow> window_;
    platform::WindowSystem& windows_;
    platform::WindowExtent size_;
    bool rebuild_pending_ = false;
};

// Checks that the window may be shown, opens its pixels and gives them a buffer of the
// window's size.
Result<std::unique_ptr<CaptureSource>> open_window_source(WindowBackend& backend,
                                                          std::shared_ptr<SharedWindow> window);

}  // namespace tovrick::host
