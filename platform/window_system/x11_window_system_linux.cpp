#include "platform/window_system/x11_window_system.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/x11_capture/x11_connection.hpp"

namespace tovrick::platform {

namespace {

enum AtomIndex : std::size_t {
    kClientList,
    kActiveWindow,
    kWmPid,
    kNetWmName,
    kUtf8String,
    kWindowType,
    kWmState,
    kNetWmState,
    kStateHidden,
    kWmDesktop,
    kCurrentDesktop,
    kFirstNeverOffered,
};

// Window types that are parts of the desktop or of another window, never applications.
constexpr std::array kAtomNames{
    "_NET_CLIENT_LIST",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_WINDOW_TYPE",
    "WM_STATE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

// Outside input: property reads are bounded (in 32-bit units).
constexpr long kMaxListItems = 4096;
constexpr long kMaxTitleUnits = 1024;

constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

}  // namespace

struct X11WindowSystem::Connection {
    bool broken = false;
    DisplayPtr display;
    Window root = 0;
    std::array<Atom, kAtomNames.size()> atoms{};

    Display* d() const { return display.get(); }

    // The 32-bit items of a property of `type`; none when it is missing or the window gone.
    std::optional<std::vector<unsigned long>> items(Window w, Atom property, Atom type) const {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        clear_x11_error();
        const int status = XGetWindowProperty(d(), w, property, 0, kMaxListItems, False, type, &actual, &format,
                                              &count, &after, &data);
        std::optional<std::vector<unsigned long>> out;
        if (status == Success && last_x11_error() == 0 && actual == type && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            out.emplace(values, values + count);
        }
        if (data) XFree(data);
        return out;
    }

    std::optional<unsigned long> item(Window w, Atom property, Atom type) const {
        auto all = items(w, property, type);
        if (!all || all->empty()) return std::nullopt;
        return all->front();
    }

    bool has_atom(Window w, Atom property, auto&& wanted) const {
        const auto atoms_of = items(w, property, XA_ATOM);
        return atoms_of && std::ranges::any_of(*atoms_of, wanted);
    }

    std::optional<std::string> utf8_name(Window w) const {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        clear_x11_error();
        const int status = XGetWindowProperty(d(), w, atoms[kNetWmName], 0, kMaxTitleUnits, False, atoms[kUtf8String],
                                              &actual, &format, &count, &after, &data);
        std::optional<std::string> out;
        if (status == Success && last_x11_error() == 0 && actual == atoms[kUtf8String] && format == 8)
            out.emplace(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return out;
    }

    // WM_NAME: Latin-1, UTF-8, or compound text converted through Xlib.
    std::optional<std::string> icccm_name(Window w) const {
        XTextProperty text{};
        clear_x11_error();
        if (!XGetWMName(d(), w, &text) || last_x11_error() != 0 || !text.value) return std::nullopt;
        std::optional<std::string> out;
        const std::string_view raw(reinterpret_cast<const char*>(text.value),
                                   std::min<unsigned long>(text.nitems, kMaxTitleUnits * 4));
        if (text.encoding == XA_STRING) {
            out = latin1_to_utf8(raw);
        } else if (text.encoding == atoms[kUtf8String]) {
            out.emplace(raw);
        } else {
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(d(), &text, &list, &count) >= Success && count > 0 && list)
                out.emplace(list[0]);
            if (list) XFreeStringList(list);
        }
        XFree(text.value);
        return out;
    }

    std::optional<WindowRect> rect(Window w, const XWindowAttributes& a) const {
        int x = 0, y = 0;
        Window child = 0;
        clear_x11_error();
        if (!XTranslateCoordinates(d(), w, root, 0, 0, &x, &y, &child) || last_x11_error() != 0) return std::nullopt;
        return WindowRect{x, y, x + a.width, y + a.height};
    }

    // The child of the root that holds `w`; none for the root itself.
    std::optional<Window> top_level_of(Window w) const {
        while (w != 0 && w != root) {
            Window parent = 0, root_of = 0;
            Window* children = nullptr;
            unsigned count = 0;
            clear_x11_error();
            const Status ok = XQueryTree(d(), w, &root_of, &parent, &children, &count);
            if (children) XFree(children);
            if (!ok || last_x11_error() != 0) return std::nullopt;
            if (parent == root) return w;
            w = parent;
        }
        return std::nullopt;
    }
};

X11WindowSystem::X11WindowSystem(std::string display_name) : display_name_(std::move(display_name)) {}
X11WindowSystem::~X11WindowSystem() = default;

X11WindowSystem::Connection* X11WindowSystem::connection() {
    if (connection_ && !connection_->broken) return connection_.get();
    auto c = std::make_unique<Connection>();
    auto d = connect_x11(display_name_, &c->broken);
    if (!d) {
        connection_.reset();
        return nullptr;
    }
    c->display = std::move(*d);
    c->root = DefaultRootWindow(c->d());
    XInternAtoms(c->d(), const_cast<char**>(kAtomNames.data()), static_cast<int>(kAtomNames.size()), False,
                 c->atoms.data());
    connection_ = std::move(c);
    return connection_.get();
}

std::vector<WindowHandle> X11WindowSystem::top_level_windows() {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c) return {};
    if (auto clients = c->items(c->root, c->atoms[kClientList], XA_WINDOW))
        return {clients->begin(), clients->end()};
    // No window manager: the root's children, which Xlib lists bottom first.
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<WindowHandle> windows;
    clear_x11_error();
    if (XQueryTree(c->d(), c->root, &root, &parent, &children, &count) && last_x11_error() == 0)
        for (unsigned i = count; i > 0; --i) windows.push_back(children[i - 1]);
    if (children) XFree(children);
    return windows;
}

namespace {

WindowFacts read_facts(X11WindowSystem::Connection& c, Window w, const XWindowAttributes& a) {
    const auto& atoms = c.atoms;

    WindowFacts facts;
    facts.process = static_cast<std::uint32_t>(c.item(w, atoms[kWmPid], XA_CARDINAL).value_or(0));
    facts.tool = a.override_redirect ||
                 c.has_atom(w, atoms[kWindowType], [&](unsigned long type) {
                     return std::find(atoms.begin() + kFirstNeverOffered, atoms.end(), type) != atoms.end();
                 });
    const auto wm_state = c.item(w, atoms[kWmState], atoms[kWmState]);
    facts.minimised = (wm_state && *wm_state == IconicState) ||
                      c.has_atom(w, atoms[kNetWmState], [&](unsigned long s) { return s == atoms[kStateHidden]; });
    facts.visible = a.map_state == IsViewable || facts.minimised;
    const auto desktop = c.item(w, atoms[kWmDesktop], XA_CARDINAL);
    const auto current = c.item(c.root, atoms[kCurrentDesktop], XA_CARDINAL);
    facts.cloaked = desktop && current && *desktop != kAllDesktops && *desktop != *current;
    facts.rect = c.rect(w, a);
    facts.title = c.utf8_name(w);
    if (!facts.title) facts.title = c.icccm_name(w);
    return facts;
}

}  // namespace

std::optional<WindowFacts> X11WindowSystem::window_facts(WindowHandle window) {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c) return std::nullopt;
    const auto w = static_cast<Window>(window);
    XWindowAttributes a{};
    clear_x11_error();
    if (!XGetWindowAttributes(c->d(), w, &a) || last_x11_error() != 0) return std::nullopt;
    // A window manager minimises or restores between our requests: the map state read
    // before the properties and the one after must agree, or the window looks neither
    // shown nor iconic and its sharing would end.
    for (int attempt = 0;; ++attempt) {
        WindowFacts facts = read_facts(*c, w, a);
        XWindowAttributes after{};
        clear_x11_error();
        if (!XGetWindowAttributes(c->d(), w, &after) || last_x11_error() != 0) return std::nullopt;
        if (after.map_state == a.map_state || attempt == 2) return facts;
        a = after;
    }
}

std::optional<WindowHandle> X11WindowSystem::foreground_window() {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c) return std::nullopt;
    if (auto active = c->items(c->root, c->atoms[kActiveWindow], XA_WINDOW)) {
        if (active->empty() || active->front() == 0) return std::nullopt;
        return active->front();
    }
    // No window manager: the top-level window that holds the input focus.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c->d(), &focus, &revert);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return c->top_level_of(focus);
}

std::uint32_t X11WindowSystem::own_process() { return static_cast<std::uint32_t>(::getpid()); }

void X11WindowSystem::restore_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c) return;
    // Mapping an iconic window asks its window manager to show it again.
    clear_x11_error();
    XMapRaised(c->d(), static_cast<Window>(window));
    XFlush(c->d());
}

void X11WindowSystem::raise_window(WindowHandle window) {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c) return;
    const auto w = static_cast<Window>(window);
    clear_x11_error();
    if (c->items(c->root, c->atoms[kActiveWindow], XA_WINDOW)) {
        // A window manager keeps the active window: ask it, as a pager would (source 2).
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = c->atoms[kActiveWindow];
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(c->d(), c->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(c->d(), w);
        XSetInputFocus(c->d(), w, RevertToParent, CurrentTime);
    }
    XSync(c->d(), False);
}

}  // namespace tovrick::platform
