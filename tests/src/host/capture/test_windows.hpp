/*
 * Creates X windows with just the properties a test asks for, then paints, resizes, minimises,
 * focuses or destroys them over a single connection. Each public method that changes something
 * ends with XSync, so the server has carried it out by the time the method returns and another
 * connection can look at once. Check ok() first: the other methods use the connection without
 * testing it.
 */
#pragma once

// Top-level windows a test makes on its own X connection, named and owned by the
// process it says, and changed the way a client (or, for minimising, a window manager)
// would change them.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovrick::host::testing {

struct NewWindow {
    std::string net_wm_name = {};  // UTF-8; none when empty
    std::string wm_name = {};      // Latin-1; none when empty
    std::uint32_t pid = 0;    // none when 0
    std::uint32_t rgb = 0x808080;
    int x = 0, y = 0;
    unsigned width = 200, height = 100;
    std::string type = {};  // a _NET_WM_WINDOW_TYPE_ suffix such as "DOCK"; none when empty
    bool override_redirect = false;
    bool map = true;
};

class TestWindows {
public:
    explicit TestWindows(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~TestWindows() {
        // Closing the connection also destroys the windows made on it, so a test need not destroy
        // each one.
        if (d_) XCloseDisplay(d_);
    }
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;

    bool ok() const { return d_ != nullptr; }
    // The connection stays owned by this object; a caller must not close it.
    Display* display() const { return d_; }
    Window root() const { return DefaultRootWindow(d_); }
    // False makes the server create an atom that does not exist yet, so a name nobody has used
    // still gives a valid one.
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

    Window create(const NewWindow& wanted) {
        XSetWindowAttributes attributes{};
        // The rgb number is used directly as the pixel value, which presumes a visual laid out as
        // 0xRRGGBB.
        attributes.background_pixel = wanted.rgb;
        attributes.override_redirect = wanted.override_redirect;
        const Window w = XCreateWindow(d_, root(), wanted.x, wanted.y, wanted.width, wanted.height, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        if (!wanted.net_wm_name.empty())
            XChangeProperty(d_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(wanted.net_wm_name.data()),
                            static_cast<int>(wanted.net_wm_name.size()));
        if (!wanted.wm_name.empty()) XStoreName(d_, w, wanted.wm_name.c_str());
        if (wanted.pid != 0) set_cardinal(w, "_NET_WM_PID", wanted.pid);
        if (!wanted.type.empty()) {
            const Atom type = atom(("_NET_WM_WINDOW_TYPE_" + wanted.type).c_str());
            // With format 32 Xlib reads an array of longs, even where a long has 64 bits. An Atom
            // is an unsigned long, so its address can be passed as it is.
            XChangeProperty(d_, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&type), 1);
        }
        // Mapped last, so that a client that reacts to the new window already finds its names,
        // process and type.
        if (wanted.map) XMapWindow(d_, w);
        XSync(d_, False);
        return w;
    }

    // Paints straight onto the window, so it must be mapped. The server may drop the paint when
    // the window is covered or unmapped and show the background colour again.
    void fill(Window w, int x, int y, unsigned width, unsigned height, std::uint32_t rgb) {
        GC gc = XCreateGC(d_, w, 0, nullptr);
        XSetForeground(d_, gc, rgb);
        XFillRectangle(d_, w, gc, x, y, width, height);
        XFreeGC(d_, gc);
        XSync(d_, False);
    }
    void resize(Window w, unsigned width, unsigned height) {
        XResizeWindow(d_, w, width, height);
        XSync(d_, False);
    }
    // What a window manager does when the user minimises a window: under a server grab,
    // so that no other client sees the window unmapped but not yet iconic.
    void minimise(Window w) {
        XGrabServer(d_);
        XUnmapWindow(d_, w);
        set_wm_state(w, IconicState);
        XUngrabServer(d_);
        XSync(d_, False);
    }
    void restore(Window w) {
        // The same grab as for minimising, but with the state set first, so no other client sees
        // the window mapped while it is still iconic.
        XGrabServer(d_);
        set_wm_state(w, NormalState);
        XMapWindow(d_, w);
        XUngrabServer(d_);
        XSync(d_, False);
    }
    void focus(Window w) {
        // The window must be viewable, or the server answers with a BadMatch error, which by
        // default ends the process.
        XSetInputFocus(d_, w, RevertToParent, CurrentTime);
        XSync(d_, False);
    }
    void destroy(Window w) {
        XDestroyWindow(d_, w);
        XSync(d_, False);
    }
    void set_windows(Window on, const char* property, const std::vector<Window>& windows) {
        // Copied into longs because format 32 expects them. An empty list leaves the property
        // present with no elements.
        std::vector<unsigned long> ids(windows.begin(), windows.end());
        XChangeProperty(d_, on, atom(property), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(ids.data()), static_cast<int>(ids.size()));
        XSync(d_, False);
    }

private:
    void set_cardinal(Window w, const char* property, unsigned long value) {
        // Passing the address of a parameter is fine, as Xlib copies the value into its request
        // before it returns. The caller does the XSync.
        XChangeProperty(d_, w, atom(property), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    void set_wm_state(Window w, long state) {
        // WM_STATE holds two values, the state and the icon window, with None for no icon. The
        // property's type is the WM_STATE atom as well.
        const long value[2] = {state, None};
        const Atom wm_state = atom("WM_STATE");
        XChangeProperty(d_, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value),
                        2);
    }

    Display* d_;
};

}  // namespace tovrick::host::testing
