#pragma once

// Capture of one X11 top-level window on a connection of its own: the window is
// redirected off screen (Composite), its pixmap read through MIT-SHM, and its damage and
// destruction turned into notices.

#include <memory>
#include <string>

#include "platform/window_capture/window_pixels.hpp"
#include "platform/window_system/window_system.hpp"

namespace tovrick::platform {

// Whether the X server has what window capture needs: Composite 0.2, DAMAGE and MIT-SHM.
// An empty name means $DISPLAY.
bool x11_window_capture_supported(const std::string& display_name = {});

class X11WindowCapture final : public WindowPixels {
public:
    // Has no buffer yet: recreate gives it one.
    static Result<std::unique_ptr<X11WindowCapture>> open(WindowHandle window, const std::string& display_name = {});
    ~X11WindowCapture() override;

    WindowExtent initial_size() const override;
    Result<WindowNotices> wait(std::chrono::milliseconds timeout) override;
    Result<std::optional<WindowExtent>> next_picture() override;
    Result<void> recreate(WindowExtent size) override;
    Result<void> copy_picture(std::span<std::uint8_t> bgra) override;

    struct State;

private:
    explicit X11WindowCapture(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovrick::platform
