/*
 * Tests X11 display capture against a real X server that is started for the test. A separate
 * connection paints rectangles, moves the pointer and sets cursors, and waits for the server after
 * each change so that the capture side can see it. Frames are then compared byte for byte with a
 * picture computed from the same rectangles, or the cursor fields of the result are checked. The
 * last test runs the registry's capture thread on top, cuts its connection and expects it to
 * recover.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/trace_capture.hpp"
#include "host/capture/capture_registry.hpp"
#include "host/capture/process_capture.hpp"
#include "host/capture/x11_display_source.hpp"
#include "xvfb_server.hpp"

// Last: Xlib's macros would rename our types.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrender.h>

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using testing::XvfbServer;

// A filled rectangle in screen pixels with its colour as 0xRRGGBB. It must lie wholly on the
// screen, because expected_bgra writes it without clipping.
struct Rect {
    int x, y, w, h;
    std::uint32_t rgb;
};

// The test's own connection: draws on the root window and moves the pointer.
class Painter {
public:
    // XOpenDisplay gives null when it can't connect. The fixture checks display() before a test
    // runs, and the drawing methods rely on that.
    explicit Painter(const std::string& name) : d_(XOpenDisplay(name.c_str())) {}
    ~Painter() {
        if (d_) XCloseDisplay(d_);
    }
    Display* display() const { return d_; }

    void fill(const Rect& r) {
        GC gc = XCreateGC(d_, root(), 0, nullptr);
        XSetForeground(d_, gc, r.rgb);
        XFillRectangle(d_, root(), gc, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
        XFreeGC(d_, gc);
        // XSync returns after the server has handled the requests, so a capture on another
        // connection that starts later finds the rectangle drawn.
        XSync(d_, False);
    }
    void move_pointer(int x, int y) {
        // Screen -1 means the screen the pointer is on. The last argument is a delay in
        // milliseconds, and CurrentTime is 0, so the move happens at once.
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XSync(d_, False);
    }
    // An ARGB cursor from premultiplied pixels, shown over the root window.
    void show_cursor(int w, int h, int hot_x, int hot_y, const std::vector<std::uint32_t>& premultiplied) {
        // Depth 32 leaves room for an alpha channel, which the root window's own depth doesn't
        // offer.
        Pixmap pixmap = XCreatePixmap(d_, root(), static_cast<unsigned>(w), static_cast<unsigned>(h), 32);
        // Allocated with malloc because XDestroyImage frees the pixel data together with the
        // image; passing the vector's own memory would free it twice.
        auto* data = static_cast<char*>(std::malloc(premultiplied.size() * 4));
        std::memcpy(data, premultiplied.data(), premultiplied.size() * 4);
        XImage* image = XCreateImage(d_, DefaultVisual(d_, 0), 32, ZPixmap, 0, data, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 32, w * 4);
        // Made for the pixmap and not the root window: a graphics context works only with
        // drawables of the depth it was created for.
        GC gc = XCreateGC(d_, pixmap, 0, nullptr);
        XPutImage(d_, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XDestroyImage(image);
        XFreeGC(d_, gc);
        // The ARGB32 format tells Render to read the top byte as alpha. Render takes colours as
        // already multiplied by it, which is why the caller passes them that way.
        Picture picture =
            XRenderCreatePicture(d_, pixmap, XRenderFindStandardFormat(d_, PictStandardARGB32), 0, nullptr);
        Cursor cursor = XRenderCreateCursor(d_, picture, static_cast<unsigned>(hot_x), static_cast<unsigned>(hot_y));
        XDefineCursor(d_, root(), cursor);
        // The cursor stays usable without the picture and pixmap it was made from, so both can be
        // released here.
        XRenderFreePicture(d_, picture);
        XFreePixmap(d_, pixmap);
        XSync(d_, False);
    }

private:
    Window root() const { return DefaultRootWindow(d_); }
    Display* d_;
};

// What the screen should hold after the rectangles were filled, as BGRA bytes.
std::vector<std::uint8_t> expected_bgra(int w, int h, const std::vector<Rect>& rects) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    // Starts as opaque black: the vector is zeroed and just the alpha bytes are set. The loops
    // below leave alpha alone.
    for (std::size_t i = 0; i < out.size(); i += 4) out[i + 3] = 255;
    // Later rectangles overwrite earlier ones, as they do on the screen, so the order of the list
    // must be the order of painting.
    for (const Rect& r : rects)
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                // The row is widened before the multiplication so the offset is computed in
                // size_t. The pixel (0, 470) of a 640-wide screen is at byte 1,203,200, and colour
                // 0x123456 is stored there as 56 34 12 ff.
                std::uint8_t* p = out.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                p[0] = r.rgb & 0xff, p[1] = (r.rgb >> 8) & 0xff, p[2] = (r.rgb >> 16) & 0xff;
            }
    return out;
}

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ready());
        ASSERT_TRUE(painter.display());
    }

    std::unique_ptr<CaptureSource> open(const DisplayOutput& output) {
        auto source = displays.open_display(output);
        EXPECT_TRUE(source) << source.error().text();
        return source ? std::move(*source) : nullptr;
    }

    // The order of these members matters: the server must run before the others use its name, and
    // since destruction is in reverse, the painter's connection closes before the server goes.
    XvfbServer xvfb;
    Painter painter{xvfb.name()};
    X11Displays displays{xvfb.name()};
    FramePool pool;
};

const DisplayOutput kWholeScreen{"screen", 0, 0, 640, 480, true};

TEST_F(X11Capture, TheWholeScreenIsOnePrimaryDisplay) {
    auto outputs = displays.list_outputs();
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->size(), 1u);
    EXPECT_EQ((*outputs)[0], kWholeScreen);
    const auto infos = enumerate_displays(displays);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], (proto::DisplayInfo{0, "screen", 0, 0, 640, 480, true}));
    // A display that can't be reached gives an empty list to the caller and no error.
    X11Displays nowhere{":9999"};
    EXPECT_TRUE(enumerate_displays(nowhere).empty());
}

TEST_F(X11Capture, DrawnPatternIsCapturedByteExactAndOnlyDamageGivesFrames) {
    // The first rectangle gives a known background. The others use one colour channel each, then a
    // mixed colour in the bottom ten rows (470 + 10 = 480), so swapped channels or a missing last
    // row would show.
    std::vector<Rect> rects{{0, 0, 640, 480, 0x000000}, {10, 10, 50, 40, 0xff0000}, {100, 20, 30, 30, 0x00ff00},
                            {200, 200, 100, 50, 0x0000ff}, {0, 470, 640, 10, 0x123456}};
    for (const Rect& r : rects) painter.fill(r);
    // Opened after the painting, so the first picture has to come from reading the screen and not
    // from damage reported later.
    auto source = open(kWholeScreen);
    ASSERT_TRUE(source);

    auto first = source->acquire(100ms, pool, false);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->frame);  // the first acquire after opening always has a picture
    EXPECT_EQ(first->frame->width, 640u);
    EXPECT_EQ(first->frame->height, 480u);
    EXPECT_TRUE(*first->frame->pixels == expected_bgra(640, 480, rects));
    EXPECT_EQ(first->visibility.code, kCursorShown);
    EXPECT_EQ(first->cursor_on_display, true);
    EXPECT_FALSE(first->cursor_frame);

    // Nothing was drawn since, so the wait runs out, and that counts as an empty success.
    auto quiet = source->acquire(150ms, pool, false);
    ASSERT_TRUE(quiet) << quiet.error().text();
    EXPECT_TRUE(quiet->empty());

    // A consumer that starts drawing the cursor gets the last picture with it at once.
    auto composed = source->acquire(5000ms, pool, true);
    ASSERT_TRUE(composed);
    // The screen itself didn't change, so there is no new plain picture, just the composed one.
    EXPECT_FALSE(composed->frame);
    ASSERT_TRUE(composed->cursor_frame);
    EXPECT_EQ(composed->cursor_frame->width, 640u);
    auto still = source->acquire(150ms, pool, true);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->empty());

    // Touches the right edge (600 + 40 = 640), which checks the last columns of a partial update.
    rects.push_back({600, 0, 40, 40, 0xabcdef});
    painter.fill(rects.back());
    auto changed = source->acquire(5000ms, pool, false);
    ASSERT_TRUE(changed) << changed.error().text();
    ASSERT_TRUE(changed->frame);
    EXPECT_TRUE(*changed->frame->pixels == expected_bgra(640, 480, rects));
    EXPECT_FALSE(changed->cursor_image);

    // Damage outside the captured monitor wakes nobody.
    auto left = open({"left", 0, 0, 320, 480, false});
    ASSERT_TRUE(left);
    // Uses up the picture that every newly opened source starts with; otherwise the next acquire
    // would not be empty. The rectangle painted below begins at x = 400, beyond this monitor's 320
    // columns.
    ASSERT_TRUE(left->acquire(0ms, pool, false));
    painter.fill({400, 100, 10, 10, 0x00ffff});
    auto elsewhere = left->acquire(150ms, pool, false);
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(elsewhere->empty());
}

// Two monitors side by side: from RandR when this Xvfb takes `xrandr --setmonitor`, else
// the two halves of the screen opened as displays directly (Xvfb 21 ignores monitors
// added that way).
std::vector<DisplayOutput> two_monitors(const std::string& display, X11Displays& displays) {
    const std::string xrandr = "xrandr -d " + display + " --setmonitor ";
    // Each monitor is given as width/millimetres x height/millimetres + x + y. The second command
    // runs only if the first succeeded.
    const bool set = std::system((xrandr + "left 320/85x480/127+0+0 none 2>/dev/null").c_str()) == 0 &&
                     std::system((xrandr + "right 320/85x480/127+320+0 none 2>/dev/null").c_str()) == 0;
    // Success of the commands isn't enough: the server may accept them and still not list two
    // monitors, and then the halves are used.
    if (auto outputs = displays.list_outputs(); set && outputs && outputs->size() == 2) return *outputs;
    ::testing::Test::RecordProperty("monitors", "halves of the screen");
    // The same geometry as the xrandr monitors, so callers can count on x = 0 for the first and x
    // = 320 for the second either way.
    return {{"left", 0, 0, 320, 480, true}, {"right", 320, 0, 320, 480, false}};
}

TEST_F(X11Capture, RecycledFramesStayByteExactAsRowsChange) {
    std::vector<Rect> rects{{0, 0, 640, 480, 0x101010}};
    painter.fill(rects[0]);
    auto source = open(kWholeScreen);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->acquire(0ms, pool, false));
    // Holds addresses for comparison only; they don't keep the frames alive, so the pool is free
    // to reuse them.
    std::set<const CapturedFrame*> frames;
    int recycled = 0;
    // The steps scatter the rows: i = 3 paints at y = 447 and i = 4 at y = 136. The largest
    // possible y is 459, and 459 + 20 still fits in 480 rows; likewise 599 + 40 fits in 640
    // columns.
    for (int i = 0; i < 24; ++i) {
        // Rows far apart, so that a reused frame lacks rows that its successors fetched.
        rects.push_back({(i * 53) % 600, (i * 149) % 460, 40, 20, 0x203040u * static_cast<std::uint32_t>(i + 1)});
        // From i = 7 on the colour exceeds 24 bits: 0x203040 x 8 = 0x1018200. Only the low three
        // bytes count in the expected picture, here 0x018200, with alpha still 255.
        painter.fill(rects.back());
        FrameRef frame;
        // An acquire may succeed without a frame, so it is repeated up to 50 times until the
        // change shows up.
        for (int tries = 0; tries < 50 && !frame; ++tries) {
            auto result = source->acquire(5000ms, pool, false);
            ASSERT_TRUE(result) << result.error().text();
            frame = result->frame;
        }
        ASSERT_TRUE(frame);
        // insert() reports false for an address seen before, which means the pool handed out the
        // same frame again.
        recycled += frames.insert(frame.get()).second ? 0 : 1;
        // The whole picture is compared, so a reused frame that still has old rows from before its
        // successors would fail here.
        ASSERT_TRUE(*frame->pixels == expected_bgra(640, 480, rects)) << "after change " << i;
    }
    // Without at least one reuse the comparisons above would say nothing about recycled frames.
    EXPECT_GT(recycled, 0);
}

TEST_F(X11Capture, PointerMovesFollowTheMonitorThatHoldsThem) {
    const auto monitors = two_monitors(xvfb.name(), displays);
    ASSERT_EQ(monitors[0].x, 0);
    ASSERT_EQ(monitors[1].x, 320);
    auto left = open(monitors[0]);
    auto right = open(monitors[1]);
    ASSERT_TRUE(left && right);
    // Puts the pointer on the left monitor before the opening pictures are taken, so that the
    // moves below start from a known side.
    painter.move_pointer(100, 100);
    ASSERT_TRUE(left->acquire(0ms, pool, false));
    ASSERT_TRUE(right->acquire(0ms, pool, false));

    struct Move {
        int x, y;
        bool on_left;
    };
    // Every move crosses the border, so the answer changes for both monitors each time. The last
    // one checks the edge: x = 320 is the first column of the right monitor, as the left one
    // covers 0 to 319.
    for (const Move& move : {Move{500, 100, false}, Move{10, 400, true}, Move{320, 0, false}}) {
        painter.move_pointer(move.x, move.y);
        auto l = left->acquire(5000ms, pool, false);
        auto r = right->acquire(5000ms, pool, false);
        ASSERT_TRUE(l && r);
        EXPECT_EQ(l->visibility.code, kCursorShown);
        // The visibility code is the same on both monitors; which of them holds the pointer is
        // told by cursor_on_display alone.
        EXPECT_EQ(r->visibility.code, kCursorShown);
        EXPECT_EQ(l->cursor_on_display, move.on_left) << move.x;
        EXPECT_EQ(r->cursor_on_display, !move.on_left) << move.x;
        EXPECT_FALSE(l->frame);  // a pointer move is no damage
    }
}

TEST_F(X11Capture, CursorImageIsUnpremultipliedAndDrawnAtThePointerLessTheHotSpot) {
    painter.fill({0, 0, 640, 480, 0x000000});
    // 2 x 2: half-transparent orange (premultiplied), opaque white, transparent, opaque blue.
    painter.show_cursor(2, 2, 1, 1, {0x80402000, 0xffffffff, 0x00000000, 0xff0000ff});
    painter.move_pointer(100, 50);
    auto source = open(kWholeScreen);
    ASSERT_TRUE(source);

    auto first = source->acquire(100ms, pool, true);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->cursor_image);
    const auto& image = *first->cursor_image;
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.hot_x, 1);
    EXPECT_EQ(image.hot_y, 1);
    // Each colour is divided by its alpha again: 0x80402000 has alpha 128, so red 64 x 255 / 128 =
    // 127.5 becomes 128 and green 32 x 255 / 128 = 63.75 becomes 64. The order here is RGBA,
    // unlike the BGRA of frames.
    EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{128, 64, 0, 128, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255}));

    ASSERT_TRUE(first->frame && first->cursor_frame);
    // Two separate frames, so drawing the cursor can't spoil the plain picture for a consumer that
    // wants none.
    EXPECT_NE(first->frame, first->cursor_frame);
    const auto& plain = *first->frame->pixels;
    const auto& drawn = *first->cursor_frame->pixels;
    auto at = [](const std::vector<std::uint8_t>& px, int x, int y) {
        const std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * 640 + x) * 4;
        return std::vector<std::uint8_t>(p, p + 4);
    };
    // The shape's top-left is (99, 49); alpha 128 over black: (128 x 128 + 127) / 255 = 64.
    EXPECT_EQ(at(drawn, 99, 49), (std::vector<std::uint8_t>{0, 32, 64, 255}));
    // The green byte of the pixel above is found the same way as its red: (64 x 128 + 127) / 255 =
    // 32. Here alpha is 255, so white replaces the black entirely.
    EXPECT_EQ(at(drawn, 100, 49), (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(at(drawn, 99, 50), (std::vector<std::uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(at(drawn, 100, 50), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    // The shape covers x 99 to 100 and y 49 to 50, so this pixel lies just outside it and must be
    // untouched.
    EXPECT_EQ(at(drawn, 101, 50), (std::vector<std::uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(at(plain, 100, 49), (std::vector<std::uint8_t>{0, 0, 0, 255}));

    // A pointer move redraws the cursor frame without a new picture.
    painter.move_pointer(300, 300);
    auto moved = source->acquire(5000ms, pool, true);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->frame);
    ASSERT_TRUE(moved->cursor_frame);
    // With the hot spot at (1, 1) the shape now starts at (299, 299), and its white pixel is one
    // to the right. The old place is black again, so the cursor was drawn on the plain picture and
    // not on the last composed one.
    EXPECT_EQ(at(*moved->cursor_frame->pixels, 300, 299), (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(at(*moved->cursor_frame->pixels, 100, 49), (std::vector<std::uint8_t>{0, 0, 0, 255}));
}

TEST_F(X11Capture, AnOutputBeyondTheScreenFailsItsGrab) {
    auto source = open({"gone", 0, 0, 800, 600, true});  // the screen shrank to 640 x 480
    ASSERT_TRUE(source);
    auto result = source->acquire(0ms, pool, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "XShmGetImage failed");
    // Xlib's default error handler ends the process, so getting here already shows that the failed
    // grab was turned into an ordinary error.
    auto quiet = open(kWholeScreen);  // the connection and the server are unharmed
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->acquire(0ms, pool, false));
}

TEST(X11CaptureFormat, ARootVisualOtherThan32BitIsRefused) {
    // A server of its own with a 16-bit screen. This test doesn't use the fixture, whose server
    // would be started for nothing.
    XvfbServer xvfb("320x240x16");
    ASSERT_TRUE(xvfb.ready());
    X11Displays displays{xvfb.name()};
    auto source = displays.open_display({"screen", 0, 0, 320, 240, true});
    ASSERT_FALSE(source);
    EXPECT_TRUE(source.error().text().starts_with("unsupported desktop pixel format: ")) << source.error().text();
}

TEST_F(X11Capture, CaptureThreadReopensWhenItsConnectionIsKilled) {
    auto backend = std::make_shared<X11Displays>(xvfb.name());
    std::mutex mutex;
    std::condition_variable opened;
    std::vector<std::uint64_t> clients;
    // Notes the connection of each source as it is opened. The capture thread works alongside the
    // test, so the list is shared under the mutex.
    backend->on_open = [&](const X11DisplaySource& source) {
        std::lock_guard lock(mutex);
        clients.push_back(source.capture().client_resource());
        opened.notify_all();
    };
    trace::Capture logs;
    CaptureRegistry registry{std::make_shared<SteadyCaptureClock>(), backend};
    {
        CaptureHandle handle = registry.spawn_capture_thread({0}, 30, false);
        FrameSlot& slot = *handle.slot();
        // Waits in steps of 100 ms until the slot has counted `count` frames, for at most 20 s.
        // The final comparison decides, so a frame that arrives right at the deadline still
        // counts.
        auto wait_for_frames = [&](std::uint64_t count) {
            std::unique_lock lock(slot.mutex);
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (slot.state.frame_seq < count && std::chrono::steady_clock::now() < deadline)
                slot.wait_for_publication(lock, slot.condition, 100ms);
            return slot.state.frame_seq >= count;
        };
        ASSERT_TRUE(wait_for_frames(1));

        painter.move_pointer(5, 5);
        {
            std::unique_lock lock(slot.mutex);
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (slot.state.cursor_changes == 0 && std::chrono::steady_clock::now() < deadline)
                slot.wait_for_publication(lock, slot.condition, 100ms);
            EXPECT_EQ(slot.state.cursor_visibility.code, kCursorShown);
            EXPECT_TRUE(slot.state.cursor_on_display);
            EXPECT_TRUE(slot.state.shape);
        }

        std::uint64_t victim = 0;
        {
            std::lock_guard lock(mutex);
            // The newest entry is the connection in use now.
            victim = clients.back();
        }
        // Killing any resource of a client closes that client's whole connection. The request goes
        // over the painter's connection, which is a different one and survives; XSync makes sure
        // the server has acted on it.
        XKillClient(painter.display(), victim);
        XSync(painter.display(), False);
        {
            std::unique_lock lock(mutex);
            // The condition is tested before waiting, so a reopening that happened already isn't
            // missed. The first opening made one entry, so two mean a reopening.
            EXPECT_TRUE(opened.wait_for(lock, 20s, [&] { return clients.size() >= 2; }));
        }
        EXPECT_TRUE(wait_for_frames(2));  // the reopened source starts with a picture
    }
    // The handle has gone out of scope by now, which lets the thread end; the log is read after
    // that.
    EXPECT_TRUE(registry.wait_for_threads(20s));
    bool reopened = false;
    for (const auto& e : logs.events()) reopened = reopened || e.message.starts_with("capture interrupted, reopening: ");
    EXPECT_TRUE(reopened);
}

}  // namespace
}  // namespace tovrick::host
