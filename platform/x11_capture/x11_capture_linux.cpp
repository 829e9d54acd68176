#include "platform/x11_capture/x11_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tovrick::platform {

namespace {

// Protocol errors of the calling thread's connection (each connection is used by one
// thread); the default handler would end the process.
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

struct DisplayCloser {
    void operator()(Display* d) const noexcept { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

Result<DisplayPtr> connect(const std::string& name, bool* broken) {
    install_error_handlers();
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!d) return fail("can't connect to the X display " + (name.empty() ? std::string("$DISPLAY") : name));
    if (broken)
        XSetIOErrorExitHandler(
            d, [](Display*, void* flag) { *static_cast<bool*>(flag) = true; }, broken);
    return DisplayPtr(d);
}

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

// The root visual must be 32-bit pixels with blue in the lowest byte.
Result<void> check_pixel_format(Display* d) {
    const int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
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
    auto d = connect(display_name, nullptr);
    if (!d) return std::unexpected(d.error());
    return monitors_of(d->get());
}

struct X11MonitorCapture::State {
    X11Monitor monitor;
    bool broken = false;  // the connection was lost; set by Xlib's exit handler
    DisplayPtr display;
    Window root = 0;
    XShmSegmentInfo shm{};
    bool shm_attached = false;
    XImage* image = nullptr;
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
        if (!broken) {
            if (damage) XDamageDestroy(d, damage);
            if (shm_attached) XShmDetach(d, &shm);
            XSync(d, False);
        }
        if (image) XDestroyImage(image);
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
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
    auto d = connect(display_name, &s->broken);
    if (!d) return std::unexpected(d.error());
    s->display = std::move(*d);
    Display* dpy = s->display.get();
    s->root = DefaultRootWindow(dpy);
    if (auto format = check_pixel_format(dpy); !format) return std::unexpected(format.error());
    if (!XShmQueryExtension(dpy)) return fail("the X server has no MIT-SHM");
    int error_base = 0;
    if (!XDamageQueryExtension(dpy, &s->damage_event, &error_base)) return fail("the X server has no DAMAGE");
    if (!XFixesQueryExtension(dpy, &s->fixes_event, &error_base)) return fail("the X server has no XFIXES");
    s->randr = XRRQueryExtension(dpy, &s->randr_event, &error_base);

    const int screen = DefaultScreen(dpy);
    s->image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                               ZPixmap, nullptr, &s->shm, monitor.width, monitor.height);
    if (!s->image) return fail("XShmCreateImage");
    s->shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(s->image->bytes_per_line) * s->image->height,
                          IPC_CREAT | 0600);
    if (s->shm.shmid < 0) return fail("shmget: " + std::string(std::strerror(errno)));
    s->shm.shmaddr = s->image->data = static_cast<char*>(shmat(s->shm.shmid, nullptr, 0));
    // The segment goes away with its last attachment, also when this process dies.
    shmctl(s->shm.shmid, IPC_RMID, nullptr);
    if (s->shm.shmaddr == reinterpret_cast<char*>(-1)) return fail("shmat: " + std::string(std::strerror(errno)));
    s->shm.readOnly = False;
    last_x_error = 0;
    XShmAttach(dpy, &s->shm);
    XSync(dpy, False);
    if (last_x_error != 0 || s->broken) return fail("XShmAttach failed");
    s->shm_attached = true;

    // Raw rectangles come with their events: no round trip to learn what changed.
    s->damage = XDamageCreate(dpy, s->root, XDamageReportRawRectangles);
    XFixesSelectCursorInput(dpy, s->root, XFixesDisplayCursorNotifyMask);
    if (s->randr) XRRSelectInput(dpy, s->root, RRScreenChangeNotifyMask);
    XSync(dpy, False);
    if (last_x_error != 0 || s->broken) return fail("can't watch the X screen for damage");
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
    XImage rows = *s.image;
    rows.height = static_cast<int>(band.bottom - band.top);
    rows.data = s.image->data + std::size_t{band.top} * static_cast<std::size_t>(s.image->bytes_per_line);
    last_x_error = 0;
    if (!XShmGetImage(s.display.get(), s.root, &rows, s.monitor.x, s.monitor.y + static_cast<int>(band.top),
                      AllPlanes) ||
        s.broken)
        return fail("XShmGetImage failed" + std::string(s.broken ? ": lost the connection to the X server" : ""));
    s.mirror_valid = true;
    s.stale = {};
    return band;
}

void X11MonitorCapture::copy_rows(std::span<std::uint8_t> destination, X11Rows rows) const {
    const State& s = *state_;
    const std::uint32_t width = s.monitor.width;
    const std::size_t pitch = static_cast<std::size_t>(s.image->bytes_per_line);
    for (std::uint32_t y = rows.top; y < std::min(rows.bottom, s.monitor.height); ++y) {
        const auto* __restrict in = reinterpret_cast<const std::uint32_t*>(s.image->data + y * pitch);
        auto* __restrict out = reinterpret_cast<std::uint32_t*>(destination.data() + std::size_t{y} * width * 4);
        for (std::uint32_t x = 0; x < width; ++x) out[x] = in[x] | 0xff000000u;
    }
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
