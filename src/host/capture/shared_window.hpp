#pragma once

// The window a session shares, as its capture thread and the session's window code both
// see it: which window, and three flags each written by one side and read by the other.

#include <atomic>
#include <cstdint>

#include "platform/window_system/window_system.hpp"

namespace tovrick::host {

struct SharedWindow {
    SharedWindow(platform::WindowHandle h, std::uint32_t p) : handle(h), process(p) {}
    SharedWindow(const SharedWindow&) = delete;
    SharedWindow& operator=(const SharedWindow&) = delete;

    const platform::WindowHandle handle;
    const std::uint32_t process;
    std::atomic<bool> delivered{false};  // the capture published a frame
    std::atomic<bool> closed{false};     // the window was destroyed
    std::atomic<bool> failed{false};     // window capture could not start or broke
};

}  // namespace tovrick::host
