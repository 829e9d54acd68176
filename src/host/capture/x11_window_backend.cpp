/*
 * Opens window pixels and the window system on one display name, so that a window handle means the
 * same window to both.
 */
#include "host/capture/x11_window_backend.hpp"

#include "platform/x11_capture/x11_window_capture.hpp"

namespace tovrick::host {

// The parameter has been moved from by then, so system_ reads the member, which is declared ahead
// of it.
X11Windows::X11Windows(std::string display_name) : display_name_(std::move(display_name)), system_(display_name_) {}

Result<std::unique_ptr<platform::WindowPixels>> X11Windows::open_pixels(platform::WindowHandle window) {
    auto capture = platform::X11WindowCapture::open(window, display_name_);
    if (!capture) return std::unexpected(capture.error());
    return std::unique_ptr<platform::WindowPixels>(std::move(*capture));
}

bool X11Windows::window_capture_supported() const { return platform::x11_window_capture_supported(display_name_); }

}  // namespace tovrick::host
