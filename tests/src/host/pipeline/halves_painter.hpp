#pragma once

// Include last: Xlib's macros would rename the includer's types.

#include <string>

#include <X11/Xlib.h>

namespace tovrick::host::testing {

// Fills the left half of the screen red and the right half blue. The connection stays
// open for the test: the server resets its screen when its last client leaves.
class HalvesPainter {
public:
    HalvesPainter(const std::string& display_name, int w, int h) : d_(XOpenDisplay(display_name.c_str())) {
        if (d_ == nullptr) return;
        const Window root = DefaultRootWindow(d_);
        GC gc = XCreateGC(d_, root, 0, nullptr);
        XSetForeground(d_, gc, 0xFF0000);
        XFillRectangle(d_, root, gc, 0, 0, static_cast<unsigned>(w / 2), static_cast<unsigned>(h));
        XSetForeground(d_, gc, 0x0000FF);
        XFillRectangle(d_, root, gc, w / 2, 0, static_cast<unsigned>(w / 2), static_cast<unsigned>(h));
        XFreeGC(d_, gc);
        XSync(d_, False);
    }
    ~HalvesPainter() {
        if (d_ != nullptr) XCloseDisplay(d_);
    }
    HalvesPainter(const HalvesPainter&) = delete;
    HalvesPainter& operator=(const HalvesPainter&) = delete;
    bool ok() const { return d_ != nullptr; }

private:
    Display* d_;
};

}  // namespace tovrick::host::testing
