#include "platform/clipboard/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "platform/thread_name/thread_name.hpp"
#include "platform/x11_capture/x11_connection.hpp"

namespace tovrick::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using SteadyTime = std::chrono::steady_clock::time_point;

// How long another client may take to answer one request for the selection (or one
// chunk of an incremental transfer), and how long a write waits for the owner thread.
constexpr auto kAnswerWait = 2s;
constexpr auto kWriteWait = 2s;
constexpr std::size_t kMaxTargets = 4096;

ClipboardError fault(ClipboardFault kind) { return {kind, {}}; }
ClipboardError other(std::string description) { return {ClipboardFault::other, std::move(description)}; }

// Waits for input on `fd` until `deadline`; false once it passed.
bool wait_readable(int fd, SteadyTime deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) >= 0;
}

// One property as Xlib hands it over.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;  // bytes left unread
    Bytes data;               // 32-bit items are stored as longs, as Xlib gives them
};

Property take_property(Display* d, Window w, Atom property, long max_longs) {
    Property p;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, max_longs, True, AnyPropertyType, &p.type, &p.format, &p.items,
                           &p.after, &data) != Success)
        return {};
    if (data) {
        const std::size_t unit = p.format == 32 ? sizeof(long) : static_cast<std::size_t>(p.format / 8);
        p.data.assign(data, data + p.items * unit);
        XFree(data);
    }
    return p;
}

// One reading connection with a window to receive the converted selection on.
class SelectionReader {
public:
    static ClipResult<std::unique_ptr<SelectionReader>> open(const std::string& display) {
        auto reader = std::unique_ptr<SelectionReader>(new SelectionReader);
        auto connected = connect_x11(display, &reader->broken_);
        if (!connected) return std::unexpected(fault(ClipboardFault::not_supported));
        reader->display_ = std::move(*connected);
        Display* d = reader->display_.get();
        reader->window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, reader->window_, PropertyChangeMask);
        reader->clipboard_ = XInternAtom(d, "CLIPBOARD", False);
        reader->property_ = XInternAtom(d, "TOVRICK_CLIP", False);
        reader->incr_ = XInternAtom(d, "INCR", False);
        return reader;
    }
    ~SelectionReader() {
        if (display_ && window_) XDestroyWindow(display_.get(), window_);
    }

    Atom atom(std::string_view name) { return XInternAtom(display_.get(), std::string(name).c_str(), False); }
    Display* display() { return display_.get(); }

    // The selection converted to `target`; none when it is larger than `limit` bytes.
    ClipResult<std::optional<Property>> convert(Atom target, std::size_t limit) {
        Display* d = display_.get();
        if (XGetSelectionOwner(d, clipboard_) == None) return std::unexpected(fault(ClipboardFault::content_not_available));
        XDeleteProperty(d, window_, property_);
        XConvertSelection(d, clipboard_, target, property_, window_, CurrentTime);
        XFlush(d);
        XEvent event;
        auto answered = next_event(event, [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_;
        });
        if (!answered) return std::unexpected(answered.error());
        if (event.xselection.property == None) return std::unexpected(fault(ClipboardFault::content_not_available));
        const long longs = static_cast<long>(limit / 4 + 1);
        Property p = take_property(d, window_, property_, longs);
        if (p.type == incr_) return incremental(limit);
        if (p.data.size() + p.after > limit) return std::optional<Property>{};
        return std::optional<Property>{std::move(p)};
    }

private:
    SelectionReader() = default;

    template <class Match>
    ClipResult<void> next_event(XEvent& event, Match match) {
        Display* d = display_.get();
        const SteadyTime deadline = std::chrono::steady_clock::now() + kAnswerWait;
        while (true) {
            while (!broken_ && XPending(d)) {
                XNextEvent(d, &event);
                if (match(event)) return {};
            }
            if (broken_) return std::unexpected(other("lost the connection to the X display"));
            if (!wait_readable(ConnectionNumber(d), deadline)) return std::unexpected(fault(ClipboardFault::occupied));
        }
    }

    // The owner sends the data in chunks, each a new value of the property, and an
    // empty one at the end; deleting each chunk asks for the next.
    ClipResult<std::optional<Property>> incremental(std::size_t limit) {
        Display* d = display_.get();
        Property whole;
        while (true) {
            XEvent event;
            auto chunk_ready = next_event(event, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!chunk_ready) return std::unexpected(chunk_ready.error());
            Property chunk = take_property(d, window_, property_, static_cast<long>(limit / 4 + 1));
            if (chunk.data.empty()) return std::optional<Property>{std::move(whole)};
            if (whole.data.size() + chunk.data.size() + chunk.after > limit) return std::optional<Property>{};
            whole.type = chunk.type;
            whole.format = chunk.format;
            whole.items += chunk.items;
            whole.data.insert(whole.data.end(), chunk.data.begin(), chunk.data.end());
        }
    }

    bool broken_ = false;
    DisplayPtr display_;
    Window window_ = 0;
    Atom clipboard_ = None;
    Atom property_ = None;
    Atom incr_ = None;
};

}  // namespace

struct X11Clipboard::Owner {
    bool broken = false;
    DisplayPtr display;
    Window window = 0;
    Atom clipboard = None;
    Atom targets = None;
    int fixes_event_base = 0;
    int wake = -1;  // an eventfd: a write to hand over, or the end

    std::mutex mutex;
    std::condition_variable answered;
    bool stop = false;
    std::optional<std::vector<ClipboardFormat>> job;
    std::uint64_t jobs = 0;
    std::uint64_t done = 0;
    ClipResult<void> result;

    // Only the owner thread touches these.
    std::vector<std::pair<Atom, Bytes>> held;

    ~Owner() {
        if (display && window) XDestroyWindow(display.get(), window);
        if (wake >= 0) ::close(wake);
    }

    void ring() {
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }

    std::size_t largest_reply() const {
        const long extended = XExtendedMaxRequestSize(display.get());
        const long words = extended > 0 ? extended : XMaxRequestSize(display.get());
        return static_cast<std::size_t>(words) * 4 - 256;
    }

    ClipResult<void> take_ownership(std::vector<ClipboardFormat> formats) {
        Display* d = display.get();
        held.clear();
        for (auto& f : formats) held.emplace_back(XInternAtom(d, f.name.c_str(), False), std::move(f.bytes));
        XSetSelectionOwner(d, clipboard, window, CurrentTime);
        if (XGetSelectionOwner(d, clipboard) != window) {
            held.clear();
            return std::unexpected(fault(ClipboardFault::occupied));
        }
        return {};
    }

    // Answers one client; a request this side cannot serve is refused with no property.
    void answer(const XSelectionRequestEvent& request) {
        Display* d = display.get();
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const Atom property = request.property == None ? request.target : request.property;
        if (request.selection == clipboard && !held.empty()) {
            if (request.target == targets) {
                std::vector<long> atoms{static_cast<long>(targets)};
                for (const auto& [atom, bytes] : held) atoms.push_back(static_cast<long>(atom));
                XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
                reply.property = property;
            } else {
                for (const auto& [atom, bytes] : held)
                    if (atom == request.target && bytes.size() <= largest_reply()) {
                        XChangeProperty(d, request.requestor, property, atom, 8, PropModeReplace, bytes.data(),
                                        static_cast<int>(bytes.size()));
                        reply.property = property;
                    }
            }
        }
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }

    void handle(const XEvent& event, std::atomic<std::uint32_t>& sequence) {
        if (event.type == fixes_event_base + XFixesSelectionNotify) {
            sequence.fetch_add(1);
        } else if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
        } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
            held.clear();
        }
    }

    void run(std::atomic<std::uint32_t>& sequence) {
        name_current_thread("tovrick-clip-x11");
        Display* d = display.get();
        while (true) {
            while (!broken && XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event, sequence);
            }
            std::optional<std::vector<ClipboardFormat>> formats;
            {
                std::lock_guard lock(mutex);
                if (stop) return;
                formats = std::exchange(job, std::nullopt);
            }
            if (formats) {
                auto owned = broken ? std::unexpected(other("lost the connection to the X display"))
                                    : take_ownership(std::move(*formats));
                XFlush(d);
                std::lock_guard lock(mutex);
                result = std::move(owned);
                done = jobs;
                answered.notify_all();
                continue;
            }
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake, POLLIN, 0}};
            if (broken) fds[0].fd = -1;
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!::read(wake, &count, sizeof count);
            }
        }
    }
};

X11Clipboard::X11Clipboard(std::string display) : display_(std::move(display)), owner_(std::make_unique<Owner>()) {}

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(std::string display) {
    auto clipboard = std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(display)));
    Owner& o = *clipboard->owner_;
    auto connected = connect_x11(clipboard->display_, &o.broken);
    if (!connected) return std::unexpected(connected.error());
    o.display = std::move(*connected);
    Display* d = o.display.get();
    int error_base = 0;
    if (!XFixesQueryExtension(d, &o.fixes_event_base, &error_base))
        return fail("the X display has no XFixes extension for clipboard changes");
    o.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    o.clipboard = XInternAtom(d, "CLIPBOARD", False);
    o.targets = XInternAtom(d, "TARGETS", False);
    XFixesSelectSelectionInput(d, o.window, o.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    o.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (o.wake < 0) return fail("can't make the clipboard thread's wake-up event");
    clipboard->thread_ = std::thread([c = clipboard.get()] { c->owner_->run(c->sequence_); });
    return clipboard;
}

X11Clipboard::~X11Clipboard() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(owner_->mutex);
            owner_->stop = true;
        }
        owner_->ring();
        thread_.join();
    }
}

ClipResult<std::vector<std::string>> X11Clipboard::formats() {
    auto reader = SelectionReader::open(display_);
    if (!reader) return std::unexpected(reader.error());
    auto converted = (*reader)->convert((*reader)->atom("TARGETS"), kMaxTargets * 4);
    if (!converted) {
        if (converted.error().fault == ClipboardFault::content_not_available) return std::vector<std::string>{};
        return std::unexpected(converted.error());
    }
    if (!*converted || (*converted)->format != 32) return std::unexpected(fault(ClipboardFault::conversion_failure));
    const Property& p = **converted;
    std::vector<Atom> atoms(p.items);
    for (std::size_t i = 0; i < p.items; ++i) atoms[i] = static_cast<Atom>(reinterpret_cast<const long*>(p.data.data())[i]);
    std::vector<char*> names(atoms.size(), nullptr);
    std::vector<std::string> result;
    if (!atoms.empty() && XGetAtomNames((*reader)->display(), atoms.data(), static_cast<int>(atoms.size()), names.data())) {
        for (char* name : names) {
            result.emplace_back(name);
            XFree(name);
        }
    }
    return result;
}

ClipResult<std::optional<std::vector<std::uint8_t>>> X11Clipboard::read(std::string_view format, std::size_t limit) {
    auto reader = SelectionReader::open(display_);
    if (!reader) return std::unexpected(reader.error());
    auto converted = (*reader)->convert((*reader)->atom(format), limit);
    if (!converted) return std::unexpected(converted.error());
    if (!*converted) return std::optional<Bytes>{};
    if ((*converted)->format != 8) return std::unexpected(fault(ClipboardFault::conversion_failure));
    return std::optional<Bytes>{std::move((*converted)->data)};
}

ClipResult<void> X11Clipboard::write(std::vector<ClipboardFormat> formats) {
    Owner& o = *owner_;
    std::unique_lock lock(o.mutex);
    o.job = std::move(formats);
    const std::uint64_t mine = ++o.jobs;
    o.ring();
    if (!o.answered.wait_for(lock, kWriteWait, [&] { return o.done >= mine; }))
        return std::unexpected(fault(ClipboardFault::occupied));
    return o.result;
}

}  // namespace tovrick::platform
