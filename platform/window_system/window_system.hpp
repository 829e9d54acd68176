#pragma once

// What the host asks of the window system about top-level windows: which there are,
// and for each the facts that decide whether it may be shared and how it is described.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrick::platform {

using WindowHandle = std::uint64_t;

// A window's rectangle on the desktop; empty when left >= right or top >= bottom.
struct WindowRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool empty() const noexcept { return left >= right || top >= bottom; }
    bool operator==(const WindowRect&) const = default;
};

struct WindowFacts {
    std::uint32_t process = 0;  // 0 when the window names no process
    bool visible = false;       // shown, or minimised
    // A kind never offered: the desktop, docks and panels, tool, menu and splash windows.
    bool tool = false;
    bool cloaked = false;    // on another virtual desktop
    bool minimised = false;
    bool enabled = true;
    std::optional<WindowRect> rect;
    std::optional<std::string> title;  // UTF-8 as the window gives it, unchecked
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // False while input goes to a secure desktop (a lock or logon screen).
    virtual bool on_default_input_desktop() = 0;
    // The top-level windows, topmost first; a failure gives the windows found so far.
    virtual std::vector<WindowHandle> top_level_windows() = 0;
    // None when the window is gone.
    virtual std::optional<WindowFacts> window_facts(WindowHandle window) = 0;
    virtual std::optional<WindowHandle> foreground_window() = 0;
    // The process the host runs in: its windows are never offered.
    virtual std::uint32_t own_process() = 0;
    // Asks for a minimised window to be shown again; does not wait for it.
    virtual void restore_window(WindowHandle window) = 0;
    // Asks for the window to become the foreground window.
    virtual void raise_window(WindowHandle window) = 0;
};

}  // namespace tovrick::platform
