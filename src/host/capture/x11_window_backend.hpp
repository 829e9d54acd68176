#pragma once

// Window capture on X11: the desktop's window system and a Composite capture per window.

#include <string>

#include "host/capture/window_source.hpp"
#include "platform/window_system/x11_window_system.hpp"

namespace tovrick::host {

class X11Windows final : public WindowBackend {
public:
    // An empty name means $DISPLAY.
    explicit X11Windows(std::string display_name = {});

    platform::WindowSystem& window_system() override { return system_; }
    Result<std::unique_ptr<platform::WindowPixels>> open_pixels(platform::WindowHandle window) override;

    // Whether the X server has what window capture needs.
    bool window_capture_supported() const;

private:
    std::string display_name_;
    platform::X11WindowSystem system_;
};

}  // namespace tovrick::host
