#pragma once

// The window system of an X11 desktop: the window manager's client list (the root's
// children when no window manager runs) and each window's EWMH and ICCCM properties.

#include <memory>
#include <mutex>
#include <string>

#include "platform/input_desktop/input_desktop.hpp"
#include "platform/window_system/window_system.hpp"

namespace tovrick::platform {

class X11WindowSystem final : public WindowSystem {
public:
    // An empty name means $DISPLAY. Connects on first use and again after a lost
    // connection; without a server every window is gone.
    explicit X11WindowSystem(std::string display_name = {});
    ~X11WindowSystem() override;

    bool on_default_input_desktop() override { return platform::on_default_input_desktop(); }
    std::vector<WindowHandle> top_level_windows() override;
    std::optional<WindowFacts> window_facts(WindowHandle window) override;
    std::optional<WindowHandle> foreground_window() override;
    std::uint32_t own_process() override;
    void restore_window(WindowHandle window) override;
    void raise_window(WindowHandle window) override;

    struct Connection;

private:
    // The live connection, under mutex_; none when the server can't be reached.
    Connection* connection();

    std::string display_name_;
    std::mutex mutex_;  // one caller at a time on the connection
    std::unique_ptr<Connection> connection_;
};

}  // namespace tovrick::platform
