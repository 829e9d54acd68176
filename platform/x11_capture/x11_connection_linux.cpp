#include "platform/x11_capture/x11_connection.hpp"

#include <mutex>

namespace tovrick::platform {

namespace {

thread_local int last_x_error = 0;

int record_x_error(Display*, XErrorEvent* event) {
    last_x_error = event->error_code;
    return 0;
}

// A lost connection must not end the process: the connection's own exit handler marks
// it broken and every later call on it fails.
int ignore_io_error(Display*) { return 0; }

void install_error_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(record_x_error);
        XSetIOErrorHandler(ignore_io_error);
    });
}

}  // namespace

Result<DisplayPtr> connect_x11(const std::string& name, bool* broken) {
    install_error_handlers();
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!d) return fail("can't connect to the X display " + (name.empty() ? std::string("$DISPLAY") : name));
    if (broken)
        XSetIOErrorExitHandler(
            d, [](Display*, void* flag) { *static_cast<bool*>(flag) = true; }, broken);
    return DisplayPtr(d);
}

void clear_x11_error() noexcept { last_x_error = 0; }
int last_x11_error() noexcept { return last_x_error; }

Result<void> check_bgrx_format(Display* d, Visual* visual, int depth) {
    int bits = 0, count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(d, &count)) {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
        XFree(formats);
    }
    const bool bgrx = (depth == 24 || depth == 32) && bits == 32 && visual->red_mask == 0xff0000 &&
                      visual->green_mask == 0xff00 && visual->blue_mask == 0xff && ImageByteOrder(d) == LSBFirst;
    if (bgrx) return {};
    return fail("unsupported desktop pixel format: depth " + std::to_string(depth) + ", " + std::to_string(bits) +
                " bits per pixel, red mask " + std::to_string(visual->red_mask));
}

}  // namespace tovrick::platform
