/*
 * Checks the listing and the capture of windows against a real X server, where TestWindows plays
 * the other applications by creating windows with chosen titles, process numbers and types. The
 * first tests ask the window system what it sees, with and without the properties that a window
 * manager would set. The last one follows a single window from opening through a resize,
 * minimising and restoring to its destruction. It polls acquire with generous deadlines, because
 * window events arrive in their own time, and a wrapper around the backend records the size of
 * each picture taken.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "host/application/window_rules.hpp"
#include "host/capture/x11_window_backend.hpp"
#include "platform/window_system/x11_window_system.hpp"
#include "platform/x11_capture/x11_window_capture.hpp"
#include "xvfb_server.hpp"

// Last: Xlib's macros would rename our types.
#include "test_windows.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using testing::TestWindows;
using testing::NewWindow;
using testing::XvfbServer;

// A set, so the comparisons don't depend on the order of the list; two windows with the same title
// would count as one.
std::set<std::string> titles(const std::vector<WindowEntry>& list) {
    std::set<std::string> out;
    for (const auto& e : list) out.insert(e.description.title);
    return out;
}

class X11WindowSharing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ready());
        ASSERT_TRUE(windows.ok());
    }

    XvfbServer xvfb{"640x480x24"};
    TestWindows windows{xvfb.name()};
    platform::X11WindowSystem system{xvfb.name()};
};

TEST_F(X11WindowSharing, OnlyApplicationWindowsOfOtherProcessesAreListed) {
    // Has both kinds of title, and the UTF-8 one must win: the plain "Editor" is absent from the
    // expected set. The process number is just a property of the window, so no such process has to
    // exist.
    const Window editor = windows.create({.net_wm_name = "Editor \xE2\x80\x94 \xC3\xBCn\xC3\xAF", .wm_name = "Editor",
                                          .pid = 1111, .x = 30, .y = 40, .width = 320, .height = 200});
    // Has the old title property alone, in Latin-1. The single byte E9 must come out as the UTF-8
    // pair C3 A9.
    const Window latin = windows.create({.wm_name = "caf\xE9", .pid = 1112});
    // This window and the next five each have one reason to be left out: our own process, a dock,
    // a splash screen, override-redirect, no process number, and not being mapped.
    windows.create({.net_wm_name = "Own", .pid = static_cast<std::uint32_t>(::getpid())});
    windows.create({.net_wm_name = "Panel", .pid = 1113, .type = "DOCK"});
    windows.create({.net_wm_name = "Splash", .pid = 1113, .type = "SPLASH"});
    windows.create({.net_wm_name = "Tooltip", .pid = 1113, .override_redirect = true});
    windows.create({.net_wm_name = "No process"});
    const Window hidden = windows.create({.net_wm_name = "Hidden", .pid = 1114, .map = false});

    const auto list = enumerate_windows(system);
    EXPECT_EQ(titles(list), (std::set<std::string>{"Editor \xE2\x80\x94 \xC3\xBCn\xC3\xAF", "caf\xC3\xA9"}));
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.handle == editor; });
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->process, 1111u);
    EXPECT_EQ(found->description.width, 320u);
    EXPECT_EQ(found->description.height, 200u);
    // The rectangle holds edges and not a size: right is 30 + 320 = 350 and bottom is 40 + 200 =
    // 240.
    EXPECT_EQ(system.window_facts(editor)->rect, (platform::WindowRect{30, 40, 350, 240}));

    // A minimised window is still offered; a destroyed one is gone.
    windows.minimise(hidden);
    EXPECT_TRUE(system.window_facts(hidden)->minimised);
    EXPECT_EQ(titles(enumerate_windows(system)).count("Hidden"), 1u);
    windows.destroy(hidden);
    // Asking about a destroyed window gives no facts and doesn't bring down the test through an X
    // error.
    EXPECT_FALSE(system.window_facts(hidden));

    // Without a window manager the focus tells the foreground; with one, its active window.
    windows.focus(latin);
    EXPECT_EQ(system.foreground_window(), latin);
    system.raise_window(editor);
    EXPECT_EQ(system.foreground_window(), editor);
    windows.set_windows(windows.root(), "_NET_ACTIVE_WINDOW", {editor});
    EXPECT_EQ(system.foreground_window(), editor);

    // With a window manager its client list is the list.
    windows.set_windows(windows.root(), "_NET_CLIENT_LIST", {latin});
    // The editor window still exists but isn't in the property, so the result shows that the
    // client list replaces the search of the window tree.
    EXPECT_EQ(system.top_level_windows(), (std::vector<platform::WindowHandle>{latin}));
}

TEST_F(X11WindowSharing, TheServerCanCaptureWindows) {
    EXPECT_TRUE(platform::x11_window_capture_supported(xvfb.name()));
    // A server that can't be reached counts as unsupported.
    EXPECT_FALSE(platform::x11_window_capture_supported(":9999"));
}

// A frame of the window's source, waiting (generously) for one that `match` accepts.
FrameRef frame_where(CaptureSource& source, FramePool& pool, const std::function<bool(const CapturedFrame&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto result = source.acquire(100ms, pool, false);
        if (!result) {
            // Not an ASSERT, as the function returns a value. A null frame, here or after the
            // deadline, leaves it to the caller to stop the test.
            ADD_FAILURE() << result.error().text();
            return {};
        }
        if (result->frame && match(*result->frame)) return result->frame;
    }
    return {};
}

std::uint32_t pixel(const CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
    // Rows follow each other without padding, four bytes per pixel. The BGRA bytes are put
    // together as 0xRRGGBB, so ff 00 00 ff reads as 0x0000ff; alpha is dropped. The position must
    // lie inside the frame.
    const std::uint8_t* p = f.pixels->data() + (std::size_t{y} * f.width + x) * 4;
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// The X11 window pixels, with the sizes of the pictures taken from them kept.
class WatchedPixels final : public platform::WindowPixels {
public:
    // Keeps a reference to the list, so the backend that owns it must outlive every source opened
    // through it.
    WatchedPixels(std::unique_ptr<platform::WindowPixels> inner, std::vector<platform::WindowExtent>& pictures)
        : inner_(std::move(inner)), pictures_(pictures) {}
    platform::WindowExtent initial_size() const override { return inner_->initial_size(); }
    Result<platform::WindowNotices> wait(std::chrono::milliseconds timeout) override { return inner_->wait(timeout); }
    Result<std::optional<platform::WindowExtent>> next_picture() override {
        auto taken = inner_->next_picture();
        // Two checks, since the call may fail or may succeed with no picture waiting. Either way
        // the result is passed on unchanged.
        if (taken && *taken) pictures_.push_back(**taken);
        return taken;
    }
    Result<void> recreate(platform::WindowExtent size) override { return inner_->recreate(size); }
    Result<void> copy_picture(std::span<std::uint8_t> bgra) override { return inner_->copy_picture(bgra); }

private:
    std::unique_ptr<platform::WindowPixels> inner_;
    std::vector<platform::WindowExtent>& pictures_;
};

class WatchedWindows final : public WindowBackend {
public:
    explicit WatchedWindows(const std::string& display) : inner_(display) {}
    platform::WindowSystem& window_system() override { return inner_.window_system(); }
    Result<std::unique_ptr<platform::WindowPixels>> open_pixels(platform::WindowHandle window) override {
        auto pixels = inner_.open_pixels(window);
        if (!pixels) return pixels;
        return std::make_unique<WatchedPixels>(std::move(*pixels), pictures);
    }
    std::vector<platform::WindowExtent> pictures;

private:
    X11Windows inner_;
};

TEST_F(X11WindowSharing, AWindowIsCapturedThroughItsResizeMinimisingAndEnd) {
    const Window w = windows.create({.net_wm_name = "Canvas", .pid = 2222, .rgb = 0x000000, .width = 160, .height = 120});
    // Declared before the source, so it is destroyed after it, and the recorded list stays valid
    // for as long as pictures are taken.
    WatchedWindows backend{xvfb.name()};
    auto shared = std::make_shared<SharedWindow>(w, 2222);
    auto opened = open_window_source(backend, shared);
    ASSERT_TRUE(opened) << opened.error().text();
    CaptureSource& source = **opened;
    FramePool pool;

    windows.fill(w, 0, 0, 80, 120, 0xff0000);
    windows.fill(w, 80, 0, 80, 120, 0x0000ff);
    // The two fills may land in different pictures. Checking one point in each half waits for a
    // frame that shows both, instead of taking the first to arrive.
    auto halves = frame_where(source, pool, [](const CapturedFrame& f) {
        return pixel(f, 10, 10) == 0xff0000 && pixel(f, 150, 110) == 0x0000ff;
    });
    ASSERT_TRUE(halves);
    EXPECT_EQ(halves->width, 160u);
    EXPECT_EQ(halves->height, 120u);
    EXPECT_EQ((*halves->pixels)[3], 255);
    EXPECT_TRUE(shared->delivered);

    windows.resize(w, 300, 200);
    windows.fill(w, 0, 0, 300, 200, 0x00ff00);
    // Accepts the first frame that no longer has the old width, so the exact size below is a real
    // check and not something the wait already ensured.
    auto grown = frame_where(source, pool, [](const CapturedFrame& f) { return f.width != 160; });
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->width, 300u);
    EXPECT_EQ(grown->height, 200u);
    EXPECT_EQ(pixel(*grown, 299, 199), 0x00ff00u);
    // The first picture of the new size only rebuilt the buffer; a later one was delivered.
    EXPECT_GE(std::ranges::count(backend.pictures, platform::WindowExtent{300, 200}), 2);

    windows.minimise(w);
    // Several rounds, because the first may still be handling the minimising. None may fail, and
    // none may give a frame.
    for (int i = 0; i < 3; ++i) {
        auto quiet = source.acquire(100ms, pool, false);
        ASSERT_TRUE(quiet) << quiet.error().text();
        EXPECT_FALSE(quiet->frame);
    }
    windows.restore(w);
    // A colour not used before, so a match can't come from a picture taken before the minimising.
    windows.fill(w, 0, 0, 300, 200, 0x123456);
    EXPECT_TRUE(frame_where(source, pool, [](const CapturedFrame& f) { return pixel(f, 5, 5) == 0x123456; }));

    windows.destroy(w);
    Result<CaptureResult> last;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The source learns of the destruction through an event, so earlier calls may still succeed.
    // Polling goes on until one fails or the deadline passes, and the check after the loop tells
    // the two apart.
    do last = source.acquire(100ms, pool, false);
    while (last && std::chrono::steady_clock::now() < deadline);
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().text(), "window is unavailable");
    EXPECT_TRUE(shared->closed);
}

}  // namespace
}  // namespace tovrick::host
