#pragma once

// One MIT-SHM image attached to an X connection: the buffer that XShmGetImage fills.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace tovrick::platform {

class X11ShmImage {
public:
    // `broken` is the connection's lost flag: a lost connection is not told to detach.
    static Result<std::unique_ptr<X11ShmImage>> create(Display* d, Visual* visual, int depth, std::uint32_t width,
                                                       std::uint32_t height, const bool* broken);
    ~X11ShmImage();
    X11ShmImage(const X11ShmImage&) = delete;
    X11ShmImage& operator=(const X11ShmImage&) = delete;

    XImage& image() noexcept { return *image_; }
    const XImage& image() const noexcept { return *image_; }

    // Copies rows [top, bottom) as packed BGRA with alpha 255 into the same rows of
    // `destination` (width x height x 4 bytes).
    void copy_rows(std::span<std::uint8_t> destination, std::uint32_t top, std::uint32_t bottom) const;

private:
    X11ShmImage(Display* d, const bool* broken) : display_(d), broken_(broken) {}

    Display* display_;
    const bool* broken_;
    XShmSegmentInfo shm_{};
    bool attached_ = false;
    XImage* image_ = nullptr;
};

}  // namespace tovrick::platform
