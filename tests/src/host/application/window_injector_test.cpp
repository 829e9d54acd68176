#include <gtest/gtest.h>

#include "fake_window_system.hpp"
#include "host/application/window_injector.hpp"

namespace tovrick::host {
namespace {

namespace ie = proto::input_event;
using testing::app_window;
using testing::FakeWindowSystem;
using B = proto::MouseButtonValue;

// What reached the desktop, one line per call.
struct RecordingDesktop final : DesktopInjector {
    std::vector<std::string> calls;
    void move_pointer(std::int32_t x, std::int32_t y) override {
        calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void button(B b, bool down) override {
        calls.push_back(std::string(proto::kMouseButtonNames[static_cast<std::size_t>(b)]) + (down ? " down" : " up"));
    }
    void wheel(std::int16_t dx, std::int16_t dy) override {
        calls.push_back("wheel " + std::to_string(dx) + "," + std::to_string(dy));
    }
    void key(const std::string& code, bool down) override { calls.push_back(code + (down ? " down" : " up")); }
    void text(const std::string& t) override { calls.push_back("text " + t); }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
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

}  // namespace
}  // namespace tovrick::host
