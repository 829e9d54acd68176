#include <gtest/gtest.h>

#include "fake_window_system.hpp"
#include "host/application/window_injector.hpp"
#include "host/application/window_input_threads.hpp"

namespace tovrick::host {
namespace {

namespace ie = proto::input_event;
using testing::app_window;
using testing::FakeWindowSystem;
using B = proto::MouseButtonValue;

// What reached the desktop, one line per call, from whichever thread.
struct RecordingDesktop final : DesktopInjector {
    void move_pointer(std::int32_t x, std::int32_t y) override {
        record("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void button(B b, bool down) override {
        record(std::string(proto::kMouseButtonNames[static_cast<std::size_t>(b)]) + (down ? " down" : " up"));
    }
    void wheel(std::int16_t dx, std::int16_t dy) override {
        record("wheel " + std::to_string(dx) + "," + std::to_string(dy));
    }
    void key(const std::string& code, bool down) override { record(code + (down ? " down" : " up")); }
    void text(const std::string& t) override { record("text " + t); }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    // Waits (generously) until `n` calls arrived.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; });
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        arrived.notify_all();
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST(WindowInjectorMapping, FractionsOfTheWindowLandOnItsRectangle) {
    const platform::WindowRect rect{100, 50, 420, 290};  // 320 x 240
    struct Row {
        float x, y;
        std::optional<DesktopPoint> point;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const Row& row : std::vector<Row>{{0, 0, DesktopPoint{100, 50}},
                                           {1, 1, DesktopPoint{419, 289}},
                                           {0.5f, 0.5f, DesktopPoint{260, 170}},  // 159.5 rounds away from zero
                                           {-3, 7, DesktopPoint{100, 289}},       // clamped
                                           {nan, 0.5f, std::nullopt},
                                           {0.5f, inf, std::nullopt}})
        EXPECT_EQ(map_to_window(rect, row.x, row.y), row.point) << row.x << "," << row.y;
    EXPECT_EQ(map_to_window({10, 10, 10, 20}, 0.5f, 0.5f), std::nullopt);
}

TEST(WindowInjectorMapping, ShortcutsThatLeaveTheWindowAreBlocked) {
    struct Row {
        const char* code;
        bool alt, control, blocked;
    };
    for (const Row& row : std::vector<Row>{{"MetaLeft", false, false, true},
                                           {"OSLeft", false, false, false},
                                           {"AudioVolumeUp", false, false, true},
                                           {"MediaPlayPause", false, false, true},
                                           {"LaunchMail", false, false, true},
                                           {"BrowserBack", false, false, false},
                                           {"Tab", false, false, false},
                                           {"Tab", true, false, true},
                                           {"Escape", false, true, true},
                                           {"Delete", false, true, false},
                                           {"Delete", true, true, true},
                                           {"KeyA", true, true, false}})
        EXPECT_EQ(is_blocked_shortcut(row.code, row.alt, row.control), row.blocked) << row.code;
}

class WindowInjection : public ::testing::Test {
protected:
    WindowInjection() {
        windows.add(5, app_window(300, "Canvas", 320, 240));  // at 10,20
        windows.add(6, app_window(301, "Other"));
        windows.foreground = 5;
        window->delivered = true;
    }

    std::shared_ptr<SharedWindow> window = std::make_shared<SharedWindow>(5, 300);
    FakeWindowSystem windows;
    RecordingDesktop desktop;
    int focused = 0;
    WindowInjector injector{window, windows, desktop, [this](const SharedWindow&) {
                                ++focused;
                                windows.foreground = 5;
                            }};
};

TEST_F(WindowInjection, PointerInputIsPlacedOnTheWindowAndKeysPassWhileItIsInFront) {
    injector.inject(ie::MouseMove{0.5f, 0.5f, 0});
    injector.inject(ie::MouseMove{0.5f, 0.5f, 1});  // another stream: not this window's picture
    injector.inject(ie::MouseButton{B::left, true});
    injector.inject(ie::MouseButton{B::left, false});
    injector.inject(ie::Wheel{0, -120});
    injector.inject(ie::Key{"KeyA", true});
    injector.inject(ie::Key{"KeyA", false});
    injector.inject(ie::Text{"hi"});
    injector.inject(ie::MouseDelta{5, 5});
    EXPECT_EQ(desktop.take(), (Calls{"move 170,140", "move 170,140", "left down", "left up", "move 170,140",
                                     "wheel 0,-120", "KeyA down", "KeyA up", "text hi"}));

    // Alt held: Alt+Tab never reaches the desktop, and its release is not sent either.
    injector.inject(ie::Key{"AltLeft", true});
    injector.inject(ie::Key{"Tab", true});
    injector.inject(ie::Key{"Tab", false});
    injector.inject(ie::Key{"AltLeft", false});
    EXPECT_EQ(desktop.take(), (Calls{"AltLeft down", "AltLeft up"}));
}

TEST_F(WindowInjection, AClickBehindAnotherWindowRaisesItAndLosingTheFrontLetsGo) {
    injector.inject(ie::MouseMove{0, 0, 0});
    injector.inject(ie::Key{"ShiftLeft", true});
    windows.foreground = 6;
    // Not in front: what was held is let go, and keys and moves are dropped.
    injector.inject(ie::Key{"KeyB", true});
    injector.inject(ie::MouseMove{1, 1, 0});
    EXPECT_EQ(desktop.take(), (Calls{"move 10,20", "ShiftLeft down", "ShiftLeft up"}));

    injector.inject(ie::MouseButton{B::right, true});
    EXPECT_EQ(focused, 1);
    EXPECT_EQ(desktop.take(), (Calls{"move 329,259", "right down"}));
    injector.inject(ie::MouseButton{B::right, false});
    injector.inject(ie::MouseButton{B::right, false});  // not held any more: nothing
    EXPECT_EQ(desktop.take(), (Calls{"right up"}));
}

TEST_F(WindowInjection, AWindowThatCantTakeInputReleasesEverythingAndForgetsThePointer) {
    struct Row {
        const char* what;
        std::function<void()> change, undo;
        proto::InputEvent event = ie::Key{"KeyD", true};
    };
    const std::vector<Row> rows{
        {"minimised", [&] { windows.change(5, [](auto& f) { f.minimised = true; }); },
         [&] { windows.change(5, [](auto& f) { f.minimised = false; }); }},
        {"secure desktop", [&] { windows.default_desktop = false; }, [&] { windows.default_desktop = true; }},
        {"closed", [&] { window->closed = true; }, [&] { window->closed = false; }},
        {"hidden", [&] { windows.change(5, [](auto& f) { f.visible = false; }); },
         [&] { windows.change(5, [](auto& f) { f.visible = true; }); }},
        {"not captured yet", [&] { window->delivered = false; }, [&] { window->delivered = true; }},
        {"release all asked", [] {}, [] {}, ie::ReleaseAll{}},
    };
    for (const Row& row : rows) {
        injector.inject(ie::MouseMove{0, 0, 0});
        injector.inject(ie::Key{"KeyC", true});
        desktop.take();
        row.change();
        injector.inject(row.event);
        EXPECT_EQ(desktop.take(), (Calls{"KeyC up"})) << row.what;
        row.undo();
        // The pointer position went with it: a click needs a new move first.
        injector.inject(ie::MouseButton{B::left, true});
        EXPECT_TRUE(desktop.take().empty()) << row.what;
    }
}

TEST_F(WindowInjection, TheInputThreadInjectsBatchesInOrderAndLetsGoWhenItStops) {
    WindowInputThreads service(windows, desktop);
    auto thread = service.start_window_inject_thread(window);
    ASSERT_TRUE(thread);
    thread->send(window_input::Activate{});
    thread->send(window_input::Batch{{ie::MouseMove{0, 0, 0}, ie::MouseButton{B::left, true}, ie::Key{"KeyE", true}}});
    ASSERT_TRUE(desktop.wait_for(4));
    thread->send(window_input::Release{});
    ASSERT_TRUE(desktop.wait_for(6));
    EXPECT_EQ(desktop.take(), (Calls{"move 10,20", "move 10,20", "left down", "KeyE down", "left up", "KeyE up"}));

    thread->send(window_input::Batch{{ie::Key{"KeyF", true}}});
    ASSERT_TRUE(desktop.wait_for(1));
    thread.reset();  // held input goes with the thread
    EXPECT_EQ(desktop.take(), (Calls{"KeyF down", "KeyF up"}));
}

TEST_F(WindowInjection, FocusRestoresOrRaisesOnlyAWindowThatMayBeShown) {
    WindowInputThreads service(windows, desktop);
    struct Row {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> requests;
    };
    const std::vector<Row> rows{
        {"in front", [] {}, {}},
        {"behind another", [&] { windows.foreground = 6; }, {"raise 5"}},
        {"disabled", [&] { windows.change(5, [](auto& f) { f.enabled = false; }); }, {"raise 5"}},
        {"minimised", [&] { windows.change(5, [](auto& f) { f.minimised = true; }); }, {"restore 5"}},
        {"closed", [&] { window->closed = true; }, {}},
        {"failed", [&] { window->failed = true; }, {}},
        {"hidden", [&] { windows.change(5, [](auto& f) { f.visible = false; }); }, {}},
        {"secure desktop", [&] { windows.default_desktop = false; }, {}},
    };
    for (const Row& row : rows) {
        windows.facts[5] = app_window(300, "Canvas", 320, 240);
        windows.foreground = 5;
        windows.default_desktop = true;
        window = std::make_shared<SharedWindow>(5, 300);
        windows.requests.clear();
        row.change();
        service.focus_shared_window(*window);
        EXPECT_EQ(windows.requests, row.requests) << row.what;
    }
}

}  // namespace
}  // namespace tovrick::host
