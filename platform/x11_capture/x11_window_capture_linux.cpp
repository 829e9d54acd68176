#include "platform/x11_capture/x11_window_capture.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "platform/x11_capture/x11_connection.hpp"
#include "platform/x11_capture/x11_shm_image.hpp"

namespace tovrick::platform {

namespace {

// Composite 0.2 names a window's pixmap.
bool has_window_capture_extensions(Display* d, int* damage_event) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(d, &event_base, &error_base)) return false;
    if (!XCompositeQueryVersion(d, &major, &minor) || (major == 0 && minor < 2)) return false;
    int damage_base = 0;
    if (!XDamageQueryExtension(d, &damage_base, &error_base)) return false;
    if (damage_event) *damage_event = damage_base;
    return XShmQueryExtension(d);
}

}  // namespace

bool x11_window_capture_supported(const std::string& display_name) {
    auto d = connect_x11(display_name, nullptr);
    return d && has_window_capture_extensions(d->get(), nullptr);
}

struct X11WindowCapture::State {
    bool broken = false;  // the connection was lost; set by Xlib's exit handler
    DisplayPtr display;
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    WindowExtent initial;
    int damage_event = 0;
    Damage damage = 0;
    bool closed = false;
    std::uint32_t posted = 0;  // pictures the buffer reports by itself
    std::unique_ptr<X11ShmImage> buffer;
    Pixmap picture = 0;  // the window's pixmap, named by next_picture
    WindowExtent picture_size;

    void free_picture() {
        if (picture && !broken) XFreePixmap(display.get(), picture);
        picture = 0;
    }

    ~State() {
        if (!display) return;
        free_picture();
        // The server drops the damage with a destroyed window.
        if (!broken && damage && !closed) XDamageDestroy(display.get(), damage);
        buffer.reset();
    }
};

X11WindowCapture::X11WindowCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11WindowCapture::~X11WindowCapture() = default;

Result<std::unique_ptr<X11WindowCapture>> X11WindowCapture::open(WindowHandle window,
                                                                 const std::string& display_name) {
    auto s = std::make_unique<State>();
    auto d = connect_x11(display_name, &s->broken);
    if (!d) return std::unexpected(d.error());
    s->display = std::move(*d);
    Display* dpy = s->display.get();
    if (!has_window_capture_extensions(dpy, &s->damage_event))
        return fail("the X server can't capture windows (Composite 0.2, DAMAGE and MIT-SHM are needed)");
    s->window = static_cast<Window>(window);
    XWindowAttributes attributes{};
    clear_x11_error();
    if (!XGetWindowAttributes(dpy, s->window, &attributes) || last_x11_error() != 0)
        return fail("XGetWindowAttributes failed");
    if (auto format = check_bgrx_format(dpy, attributes.visual, attributes.depth); !format)
        return std::unexpected(format.error());
    s->visual = attributes.visual;
    s->depth = attributes.depth;
    s->initial = {attributes.width, attributes.height};

    XSelectInput(dpy, s->window, StructureNotifyMask);
    XCompositeRedirectWindow(dpy, s->window, CompositeRedirectAutomatic);
    // One notice whenever the damage goes from empty to not empty; wait subtracts it.
    s->damage = XDamageCreate(dpy, s->window, XDamageReportNonEmpty);
    XSync(dpy, False);
    if (last_x11_error() != 0 || s->broken) return fail("can't redirect the window for capture");
    return std::unique_ptr<X11WindowCapture>(new X11WindowCapture(std::move(s)));
}

WindowExtent X11WindowCapture::initial_size() const { return state_->initial; }

Result<WindowNotices> X11WindowCapture::wait(std::chrono::milliseconds timeout) {
    State& s = *state_;
    Display* d = s.display.get();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    WindowNotices notices{std::exchange(s.posted, 0), false};
    for (;;) {
        while (!s.broken && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == s.damage_event + XDamageNotify) ++notices.changes;
            else if (event.type == DestroyNotify && event.xdestroywindow.window == s.window) s.closed = true;
            else if (event.type == MapNotify || event.type == UnmapNotify) ++notices.changes;
        }
        if (s.broken) return fail("lost the connection to the X server");
        notices.closed = s.closed;
        if (notices.changes > 0 || notices.closed) {
            if (!s.closed) XDamageSubtract(d, s.damage, None, None);
            return notices;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return notices;
        XFlush(d);
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        const int wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        if (::poll(&fd, 1, wait_ms) < 0 && errno != EINTR) return fail("poll: " + std::string(std::strerror(errno)));
        if (fd.revents & (POLLHUP | POLLERR)) return fail("lost the connection to the X server");
    }
}

Result<std::optional<WindowExtent>> X11WindowCapture::next_picture() {
    State& s = *state_;
    Display* d = s.display.get();
    s.free_picture();
    clear_x11_error();
    // An unmapped window has no pixmap: naming fails and so does the geometry.
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, s.window);
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const Status got = XGetGeometry(d, pixmap, &root, &x, &y, &width, &height, &border, &depth);
    XSync(d, False);
    if (s.broken) return fail("lost the connection to the X server");
    if (!got || last_x11_error() != 0) return std::optional<WindowExtent>{};
    s.picture = pixmap;
    s.picture_size = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    return std::optional<WindowExtent>{s.picture_size};
}

Result<void> X11WindowCapture::recreate(WindowExtent size) {
    State& s = *state_;
    s.buffer.reset();
    auto buffer = X11ShmImage::create(s.display.get(), s.visual, s.depth, static_cast<std::uint32_t>(size.width),
                                      static_cast<std::uint32_t>(size.height), &s.broken);
    if (!buffer) return std::unexpected(buffer.error());
    s.buffer = std::move(*buffer);
    ++s.posted;
    return {};
}

Result<void> X11WindowCapture::copy_picture(std::span<std::uint8_t> bgra) {
    State& s = *state_;
    if (!s.picture || !s.buffer) return fail("Bug: no picture to copy");
    XImage& image = s.buffer->image();
    if (image.width != s.picture_size.width || image.height != s.picture_size.height ||
        bgra.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return fail("unexpected capture texture size");
    clear_x11_error();
    const bool got = XShmGetImage(s.display.get(), s.picture, &image, 0, 0, AllPlanes);
    s.free_picture();
    if (!got || s.broken) return fail("XShmGetImage failed");
    s.buffer->copy_rows(bgra, 0, static_cast<std::uint32_t>(image.height));
    return {};
}

}  // namespace tovrick::platform
