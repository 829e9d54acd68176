#pragma once

// The pixels of one captured window as the window system hands them out: change
// notices, the window's current picture with its size, and a buffer of a chosen size
// that a picture of that size is copied through.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.hpp"

namespace tovrick::platform {

struct WindowExtent {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const WindowExtent&) const = default;
};

struct WindowNotices {
    std::uint32_t changes = 0;  // pictures that arrived since the last wait
    bool closed = false;        // the window was destroyed
};

class WindowPixels {
public:
    virtual ~WindowPixels() = default;

    // The size the capture was opened with.
    virtual WindowExtent initial_size() const = 0;
    // Waits up to `timeout` for notices; the first wait reports the opening picture.
    virtual Result<WindowNotices> wait(std::chrono::milliseconds timeout) = 0;
    // Takes the window's current picture; none when the window shows nothing now.
    virtual Result<std::optional<WindowExtent>> next_picture() = 0;
    // Gives the buffer the picture size `size`; the buffer then reports one picture.
    virtual Result<void> recreate(WindowExtent size) = 0;
    // Copies the picture taken last into `bgra` (packed, alpha 255) through the buffer;
    // "unexpected capture texture size" when the picture and the buffer differ.
    virtual Result<void> copy_picture(std::span<std::uint8_t> bgra) = 0;
};

}  // namespace tovrick::platform
