#include "platform/x11_capture/x11_capture.hpp"

#include "platform/x11_capture/x11_connection.hpp"
#include "platform/x11_capture/x11_shm_image.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

namespace tovrick::platform {

namespace {

std::string atom_name(Display* d, Atom atom) {
    char* text = XGetAtomName(d, atom);
    if (!text) return {};
    std::string name(text);
    XFree(text);
    return name;
}

std::vector<X11Monitor> monitors_of(Display* d) {
    const Window root = DefaultRootWindow(d);
    int event_base = 0, error_base = 0, count = 0;
    std::vector<X11Monitor> monitors;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
        if (XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &count)) {
            for (int i = 0; i < count; ++i)
                if (info[i].width > 0 && info[i].height > 0)
                    monitors.push_back({atom_name(d, info[i].name), info[i].x, info[i].y,
                                        static_cast<std::uint32_t>(info[i].width),
                                        static_cast<std::uint32_t>(info[i].height), info[i].primary != 0});
            XRRFreeMonitors(info);
        }
    }
    // Without a primary monitor, the one at the origin counts as primary.
    if (std::ranges::none_of(monitors, &X11Monitor::primary)) {
        auto origin = std::ranges::find_if(monitors, [](const X11Monitor& m) { return m.x == 0 && m.y == 0; });
        if (origin != monitors.end()) origin->primary = true;
    }
    if (monitors.empty()) {
        const int screen = DefaultScreen(d);
        monitors.push_back({"screen", 0, 0, static_cast<std::uint32_t>(DisplayWidth(d, screen)),
                            static_cast<std::uint32_t>(DisplayHeight(d, screen)), true});
    }
    return monitors;
}

// The rows of the monitor that a damaged rectangle (root coordinates) touches.
std::optional<X11Rows> damaged_rows(const XRectangle& r, const X11Monitor& m) {
    const std::int64_t x0 = std::max<std::int64_t>(r.x, m.x), y0 = std::max<std::int64_t>(r.y, m.y);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{r.x} + r.width, std::int64_t{m.x} + m.width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{r.y} + r.height, std::int64_t{m.y} + m.height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return X11Rows{static_cast<std::uint32_t>(y0 - m.y), static_cast<std::uint32_t>(y1 - m.y)};
}

std::uint8_t unpremultiply(unsigned long channel, unsigned long alpha) {
    return static_cast<std::uint8_t>(std::min<unsigned long>(255, (channel * 255 + alpha / 2) / alpha));
}

// How often a wait looks at the pointer: X reports no motion without extra extensions.
constexpr auto kPointerPoll = std::chrono::milliseconds(20);

}  // namespace

Result<std::vector<X11Monitor>> list_x11_monitors(const std::string& display_name) {
    auto d = connect_x11(display_name, nullptr);
    if (!d) return std::unexpected(d.error());
    return monitors_of(d->get());
}

struct X11MonitorCapture::State {
    X11Monitor monitor;
    bool broken = false;  // the connection was lost; set by Xlib's exit handler
    DisplayPtr display;
    Window root = 0;
    std::unique_ptr<X11ShmImage> shm;
    Damage damage = 0;
    // The segment mirrors the monitor: only damaged rows are fetched again.
    bool mirror_valid = false;
    X11Rows stale;  // rows damaged since the last refresh
    int damage_event = 0;
    int fixes_event = 0;
    int randr_event = 0;
    bool randr = false;
    bool first_wait = true;
    std::int32_t pointer_x = 0;
    std::int32_t pointer_y = 0;

    ~State() {
        if (!display) return;
        Display* d = display.get();
        if (!broken && damage) XDamageDestroy(d, damage);
        shm.reset();
    }
};

X11MonitorCapture::X11MonitorCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11MonitorCapture::~X11MonitorCapture() = default;

const X11Monitor& X11MonitorCapture::monitor() const noexcept { return state_->monitor; }

std::uint64_t X11MonitorCapture::client_resource() const noexcept {
    return state_->damage;
}

Result<std::unique_ptr<X11MonitorCapture>> X11MonitorCapture::open(const X11Monitor& monitor,
                                                                   const std::string& display_name) {
    auto s = std::make_unique<State>();
    s->monitor = monitor;
    auto d = connect_x11(display_name, &s->broken);
    if (!d) return std::unexpected(d.error());
    s->display = std::move(*d);
    Display* dpy = s->display.get();
    s->root = DefaultRootWindow(dpy);
    const int root_screen = DefaultScreen(dpy);
    if (auto format = check_bgrx_format(dpy, DefaultVisual(dpy, root_screen), DefaultDepth(dpy, root_screen)); !format)
        return std::unexpected(format.error());
    if (!XShmQueryExtension(dpy)) return fail("the X server has no MIT-SHM");
    int error_base = 0;
    if (!XDamageQueryExtension(dpy, &s->damage_event, &error_base)) return fail("the X server has no DAMAGE");
    if (!XFixesQueryExtension(dpy, &s->fixes_event, &error_base)) return fail("the X server has no XFIXES");
    s->randr = XRRQueryExtension(dpy, &s->randr_event, &error_base);

    auto shm = X11ShmImage::create(dpy, DefaultVisual(dpy, root_screen), DefaultDepth(dpy, root_screen),
                                   monitor.width, monitor.height, &s->broken);
    if (!shm) return std::unexpected(shm.error());
    s->shm = std::move(*shm);

    // Raw rectangles come with their events: no round trip to learn what changed.
    s->damage = XDamageCreate(dpy, s->root, XDamageReportRawRectangles);
    XFixesSelectCursorInput(dpy, s->root, XFixesDisplayCursorNotifyMask);
    if (s->randr) XRRSelectInput(dpy, s->root, RRScreenChangeNotifyMask);
    XSync(dpy, False);
    if (last_x11_error() != 0 || s->broken) return fail("can't watch the X screen for damage");
    return std::unique_ptr<X11MonitorCapture>(new X11MonitorCapture(std::move(s)));
}

Result<X11WaitOutcome> X11MonitorCapture::wait(std::chrono::milliseconds timeout) {
    State& s = *state_;
    Display* d = s.display.get();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    X11WaitOutcome outcome;
    for (;;) {
        while (!s.broken && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == s.damage_event + XDamageNotify) {
                const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
                if (auto rows = damaged_rows(damage.area, s.monitor)) s.stale.add(*rows);
            } else if (event.type == s.fixes_event + XFixesCursorNotify) outcome.shape_changed = true;
            else if (s.randr && event.type == s.randr_event + RRScreenChangeNotify)
                return fail("the X screen geometry changed");
        }
        outcome.damaged = !s.stale.empty();
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d, s.root, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask) || s.broken)
            return fail(s.broken ? "lost the connection to the X server" : "XQueryPointer failed");
        if (s.first_wait) outcome.shape_changed = true;
        if (outcome.shape_changed || root_x != s.pointer_x || root_y != s.pointer_y) outcome.pointer_changed = true;
        s.first_wait = false;
        s.pointer_x = outcome.pointer_x = root_x;
        s.pointer_y = outcome.pointer_y = root_y;
        if (outcome.damaged || outcome.pointer_changed) return outcome;

        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return outcome;
        const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kPointerPoll);
        XFlush(d);
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        const int wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
        if (::poll(&fd, 1, wait_ms) < 0 && errno != EINTR) return fail("poll: " + std::string(std::strerror(errno)));
        if (fd.revents & (POLLHUP | POLLERR)) return fail("lost the connection to the X server");
    }
}

Result<X11Rows> X11MonitorCapture::refresh() {
    State& s = *state_;
    const X11Rows band = s.mirror_valid ? s.stale : X11Rows{0, s.monitor.height};
    if (band.empty()) return band;
    // A header over the band's rows of the same segment.
    const XImage& whole = s.shm->image();
    XImage rows = whole;
    rows.height = static_cast<int>(band.bottom - band.top);
    rows.data = whole.data + std::size_t{band.top} * static_cast<std::size_t>(whole.bytes_per_line);
    clear_x11_error();
    if (!XShmGetImage(s.display.get(), s.root, &rows, s.monitor.x, s.monitor.y + static_cast<int>(band.top),
                      AllPlanes) ||
        s.broken)
        return fail("XShmGetImage failed" + std::string(s.broken ? ": lost the connection to the X server" : ""));
    s.mirror_valid = true;
    s.stale = {};
    return band;
}

void X11MonitorCapture::copy_rows(std::span<std::uint8_t> destination, X11Rows rows) const {
    state_->shm->copy_rows(destination, rows.top, rows.bottom);
}

Result<X11PointerImage> X11MonitorCapture::pointer_image() {
    State& s = *state_;
    XFixesCursorImage* cursor = XFixesGetCursorImage(s.display.get());
    if (!cursor || s.broken) {
        if (cursor) XFree(cursor);
        return fail("XFixesGetCursorImage failed");
    }
    X11PointerImage image{cursor->width, cursor->height, cursor->xhot, cursor->yhot, {}};
    image.bgra.resize(std::size_t{cursor->width} * cursor->height * 4);
    for (std::size_t i = 0; i < std::size_t{cursor->width} * cursor->height; ++i) {
        const unsigned long argb = cursor->pixels[i];  // premultiplied, in the low 32 bits
        const unsigned long a = (argb >> 24) & 0xff;
        std::uint8_t* out = image.bgra.data() + i * 4;
        if (a == 0) continue;
        out[0] = unpremultiply(argb & 0xff, a);
        out[1] = unpremultiply((argb >> 8) & 0xff, a);
        out[2] = unpremultiply((argb >> 16) & 0xff, a);
        out[3] = static_cast<std::uint8_t>(a);
    }
    XFree(cursor);
    return image;
}

}  // namespace tovrick::platform
