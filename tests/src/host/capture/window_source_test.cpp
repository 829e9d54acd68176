/*
 * Drives the window capture source against in-memory fakes, so what happens to the window is
 * scripted. A test sets the size, picture and notices of the fake pixels, calls acquire, then
 * checks the frame or error text, the fake's counters and the flags of the shared window. The
 * source owns the pixels object while the fixture keeps a plain pointer to it, so that pointer is
 * good no longer than the source. The last test sends the same fakes through the registry and a
 * real capture thread, and reads the outcome from the frame slot and the captured log.
 */
#include <gtest/gtest.h>

#include <deque>

#include "../application/fake_window_system.hpp"
#include "base/trace_capture.hpp"
#include "host/capture/capture_registry.hpp"
#include "host/capture/window_source.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using platform::WindowExtent;
using testing::app_window;
using testing::FakeWindowSystem;

// The window's pixels as the test sets them: each picture is filled with `shade`.
class FakePixels final : public platform::WindowPixels {
public:
    explicit FakePixels(WindowExtent size) : initial(size), picture(size) {}

    WindowExtent initial_size() const override { return initial; }
    // Doesn't sleep: the timeout is ignored and an empty queue gives default notices at once, so a
    // test gets a quiet wait without real time passing. Otherwise one queued entry is used up per
    // call.
    Result<platform::WindowNotices> wait(std::chrono::milliseconds) override {
        if (notices.empty()) return platform::WindowNotices{};
        auto n = notices.front();
        notices.pop_front();
        return n;
    }
    // The picture isn't used up by taking it; the same size comes back until the test changes it.
    // The counter lets a test prove how often the source asked.
    Result<std::optional<WindowExtent>> next_picture() override {
        ++pictures_taken;
        return picture;
    }
    Result<void> recreate(WindowExtent size) override {
        buffer = size;
        ++recreated;
        return {};
    }
    // Fails unless the picture has the size given to the last recreate(), so a source that copies
    // before rebuilding its buffer is caught here.
    Result<void> copy_picture(std::span<std::uint8_t> bgra) override {
        if (!picture || *picture != buffer) return fail("unexpected capture texture size");
        std::fill(bgra.begin(), bgra.end(), shade);
        return {};
    }

    // Queues one entry, which one wait() hands out whole: notice(5) is a single wait reporting
    // five changes, not five waits.
    void notice(std::uint32_t changes = 1) { notices.push_back({changes, false}); }

    WindowExtent initial;
    std::optional<WindowExtent> picture;
    WindowExtent buffer;
    std::deque<platform::WindowNotices> notices;
    int recreated = 0;
    int pictures_taken = 0;
    std::uint8_t shade = 0x40;
};

class Backend final : public WindowBackend {
public:
    platform::WindowSystem& window_system() override { return windows; }
    // Hands out the prepared pixels once; a second opening fails until a test fills `next` again.
    // The plain pointer must be noted before the move, which leaves `next` null.
    Result<std::unique_ptr<platform::WindowPixels>> open_pixels(platform::WindowHandle) override {
        if (!next) return fail("the fake has no pixels");
        last = next.get();
        return std::unique_ptr<platform::WindowPixels>(std::move(next));
    }

    FakeWindowSystem windows;
    std::unique_ptr<FakePixels> next;
    FakePixels* last = nullptr;
};

class NoDisplays final : public DisplayBackend {
public:
    Result<std::vector<DisplayOutput>> list_outputs() override { return std::vector<DisplayOutput>{}; }
    Result<std::unique_ptr<CaptureSource>> open_display(const DisplayOutput&) override { return fail("no display"); }
};

class WindowCapture : public ::testing::Test {
protected:
    // The pair 7 and 300 is the same one that `window` below is built from, so the source finds
    // this fake window.
    WindowCapture() { backend->windows.add(7, app_window(300, "Drawing")); }

    // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value;
    // a failed opening is reported and gives null.
    std::unique_ptr<CaptureSource> open(WindowExtent size) {
        backend->next = std::make_unique<FakePixels>(size);
        auto source = open_window_source(*backend, window);
        EXPECT_TRUE(source) << source.error().text();
        return source ? std::move(*source) : nullptr;
    }
    Result<CaptureResult> acquire(CaptureSource& source) { return source.acquire(100ms, pool, false); }
    FakePixels& pixels() { return *backend->last; }

    std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    // Tests that need a clean state replace this object, since its failed flag alone is enough to
    // make acquire fail.
    std::shared_ptr<SharedWindow> window = std::make_shared<SharedWindow>(7, 300);
    FramePool pool;
};

TEST_F(WindowCapture, SizesBeyondTheLimitsAreRefusedAtOpeningAndLater) {
    struct Row {
        WindowExtent size;
        bool allowed;
    };
    // Both the sides and the area are limited. 16385 x 10 is small in area but has a side above
    // 16384. 8193 x 4320 has short sides but covers 35,393,760 pixels, while 8192 x 4320 and 16384
    // x 2160 both come to 35,389,440 and pass.
    for (const Row& row : std::vector<Row>{{{16385, 10}, false},
                                           {{10, 16385}, false},
                                           {{8193, 4320}, false},
                                           {{0, 10}, false},
                                           {{8192, 4320}, true},
                                           {{16384, 2160}, true}}) {
        EXPECT_EQ(window_size_allowed(row.size), row.allowed) << row.size.width << "x" << row.size.height;
        backend->next = std::make_unique<FakePixels>(row.size);
        auto opened = open_window_source(*backend, window);
        if (row.allowed) {
            EXPECT_TRUE(opened) << row.size.width;
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().text(), "invalid window dimensions");
        }
    }
    // The limits also hold after opening: a permitted window grows to 16385 wide, and the next
    // acquire that sees its picture must fail with the same text.
    auto source = open({640, 480});
    pixels().picture = WindowExtent{16385, 10};
    pixels().notice();
    auto grown = acquire(*source);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().text(), "invalid window dimensions");
}

TEST_F(WindowCapture, TheFirstPictureOfANewSizeIsNotDelivered) {
    auto source = open({640, 480});
    // The fake's buffer changes in recreate() alone, so this shows that opening already built it.
    // That is why the very first picture can be delivered without a rebuild.
    EXPECT_EQ(pixels().buffer, (WindowExtent{640, 480}));
    pixels().notice();
    auto first = acquire(*source);
    ASSERT_TRUE(first && first->frame);
    EXPECT_EQ(first->frame->width, 640u);
    EXPECT_EQ((*first->frame->pixels)[0], 0x40);
    EXPECT_TRUE(window->delivered);
    EXPECT_FALSE(first->cursor_frame || first->cursor_image);

    pixels().picture = WindowExtent{800, 600};
    pixels().notice();
    // The buffer is still 640 x 480 when the 800 x 600 picture arrives. The source rebuilds it and
    // returns an empty result, which is a success and not an error.
    auto resized = acquire(*source);
    ASSERT_TRUE(resized);
    EXPECT_TRUE(resized->empty());
    EXPECT_EQ(pixels().buffer, (WindowExtent{800, 600}));

    pixels().notice();
    // The shade changes between the two pictures, so finding 0x80 below proves that the pixels
    // were copied from the later one.
    pixels().shade = 0x80;
    auto next = acquire(*source);
    ASSERT_TRUE(next && next->frame);
    EXPECT_EQ(next->frame->width, 800u);
    EXPECT_EQ(next->frame->height, 600u);
    EXPECT_EQ((*next->frame->pixels)[0], 0x80);

    // A resize whose next picture never comes: a quiet wait rebuilds the buffer once.
    pixels().picture = WindowExtent{400, 300};
    pixels().notice();
    ASSERT_TRUE(acquire(*source));
    // Read after the resize itself has rebuilt the buffer. The one extra rebuild expected below
    // belongs to the first quiet wait; the second adds none.
    const int recreated = pixels().recreated;
    ASSERT_TRUE(acquire(*source));
    ASSERT_TRUE(acquire(*source));
    EXPECT_EQ(pixels().recreated, recreated + 1);
    EXPECT_EQ(pixels().buffer, (WindowExtent{400, 300}));
}

TEST_F(WindowCapture, NoticesWaitingTogetherGiveOnePicture) {
    auto source = open({64, 64});
    pixels().notice(5);
    auto burst = acquire(*source);
    ASSERT_TRUE(burst && burst->frame);
    EXPECT_EQ(pixels().pictures_taken, 1);
    // With no notice queued the source must not even ask for a picture, so the counter stays at 1.
    auto quiet = acquire(*source);
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->empty());
    EXPECT_EQ(pixels().pictures_taken, 1);
}

TEST_F(WindowCapture, AMinimisedWindowGivesNothingAndAGoneOneFails) {
    auto source = open({64, 64});
    // Minimising is a passing state: a notice arrives, yet the result is empty rather than an
    // error, and frames resume after the restore.
    backend->windows.change(7, [](auto& f) { f.minimised = true; });
    pixels().notice();
    auto minimised = acquire(*source);
    ASSERT_TRUE(minimised);
    EXPECT_TRUE(minimised->empty());
    backend->windows.change(7, [](auto& f) { f.minimised = false; });
    pixels().notice();
    auto restored = acquire(*source);
    ASSERT_TRUE(restored && restored->frame);

    struct Row {
        const char* what;
        std::function<void()> change;
    };
    // The lambdas look up `window` and the pixels when they are called, so each acts on the
    // objects made for its own row and not on those present here.
    const std::vector<Row> rows{
        {"destroyed", [&] { pixels().notices.push_back({0, true}); }},
        {"hidden", [&] { backend->windows.change(7, [](auto& f) { f.visible = false; }); }},
        {"secure desktop", [&] { backend->windows.default_desktop = false; }},
        {"failed", [&] { window->failed = true; }},
    };
    for (const Row& row : rows) {
        // The desktop and visibility settings live in the backend that all rows share, so the
        // previous row's change must be undone before the next opening.
        backend->windows.default_desktop = true;
        backend->windows.change(7, [](auto& f) { f.visible = true; });
        window = std::make_shared<SharedWindow>(7, 300);
        auto fresh = open({64, 64});
        // Applied after opening, so that acquire and not open_window_source has to report the
        // loss.
        row.change();
        pixels().notice();
        auto gone = acquire(*fresh);
        ASSERT_FALSE(gone) << row.what;
        EXPECT_EQ(gone.error().text(), "window is unavailable") << row.what;
    }
    EXPECT_TRUE(window->failed);
}

TEST_F(WindowCapture, WithSixFramesHeldElsewhereTheSeventhIsNewAndNotKept) {
    auto source = open({32, 32});
    // Holding the references keeps the pool from reusing these frames, which forces a new one for
    // each picture.
    std::vector<FrameRef> held;
    for (int i = 0; i < 7; ++i) {
        pixels().notice();
        auto r = acquire(*source);
        ASSERT_TRUE(r && r->frame);
        held.push_back(r->frame);
    }
    EXPECT_EQ(pool.size(), 6u);
    for (std::size_t i = 0; i < held.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(held[i], held[j]);
    // Dropping the references frees the pool's six frames, so the next picture needs no new one
    // and the pool's size stays at 6.
    held.clear();
    pixels().notice();
    auto reused = acquire(*source);
    ASSERT_TRUE(reused && reused->frame);
    EXPECT_EQ(pool.size(), 6u);  // a frame of the pool was handed out again
}

TEST_F(WindowCapture, TheCaptureThreadOfAWindowEndsAtItsFirstFailure) {
    trace::Capture logs;
    CaptureRegistry registry{std::make_shared<SteadyCaptureClock>(), std::make_shared<NoDisplays>(), backend};
    // Hidden before the thread starts, so opening itself fails and the "can't capture" message is
    // the one logged.
    backend->windows.change(7, [](auto& f) { f.visible = false; });
    {
        CaptureHandle handle = registry.spawn_capture_thread({0, window}, 30, false);
        EXPECT_EQ(handle.slot()->key, (CaptureKey{0, 7}));
        // Waited for while the handle is still alive, so the thread must have ended by itself and
        // not because its last user left.
        ASSERT_TRUE(registry.wait_for_threads(20s));
    }
    EXPECT_TRUE(window->failed);
    EXPECT_EQ(logs.with_message("can't capture the selected window: window is unavailable").size(), 1u);

    backend->windows.change(7, [](auto& f) { f.visible = true; });
    window = std::make_shared<SharedWindow>(7, 300);
    backend->next = std::make_unique<FakePixels>(WindowExtent{16, 16});
    // The notices are queued before the thread starts, because from then on the thread uses the
    // pixels without a lock. The first entry yields one frame and the second ends the window,
    // hence frame_seq 1 below.
    FakePixels* pixels = backend->next.get();
    pixels->notice();
    pixels->notices.push_back({0, true});
    {
        CaptureHandle handle = registry.spawn_capture_thread({0, window}, 30, false);
        ASSERT_TRUE(registry.wait_for_threads(20s));
        std::lock_guard lock(handle.slot()->mutex);
        EXPECT_EQ(handle.slot()->state.frame_seq, 1u);
    }
    EXPECT_TRUE(window->delivered && window->closed && window->failed);
    EXPECT_EQ(logs.with_message("window capture interrupted: window is unavailable").size(), 1u);
}

}  // namespace
}  // namespace tovrick::host
