#pragma once

// Input confined to a shared window: pointer positions arrive as fractions of the
// window's picture and are placed on the window's rectangle; nothing reaches the desktop
// while the window can't take input, and what the injector pressed is let go whenever
// the window stops taking it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "host/capture/shared_window.hpp"
#include "platform/window_system/window_system.hpp"
#include "proto/input.hpp"

namespace tovrick::host {

// Where injected input goes on the desktop (the platform's injector).
class DesktopInjector {
public:
    virtual ~DesktopInjector() = default;
    // Desktop pixels.
    virtual void move_pointer(std::int32_t x, std::int32_t y) = 0;
    virtual void button(proto::MouseButtonValue button, bool down) = 0;
    virtual void wheel(std::int16_t dx, std::int16_t dy) = 0;
    // A physical key by its UI Events code.
    virtual void key(const std::string& code, bool down) = 0;
    virtual void text(const std::string& text) = 0;
};

struct DesktopPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const DesktopPoint&) const = default;
};

// The desktop pixel at (x, y), fractions of the window clamped to 0..1, on `rect`; none
// for a coordinate that is not a number or an empty rectangle.
std::optional<DesktopPoint> map_to_window(const platform::WindowRect& rect, float x, float y);

// Key presses that would take input out of the window (switching windows, the system's
// own keys); releases are never held back.
bool is_blocked_shortcut(std::string_view code, bool alt_held, bool control_held);

class WindowInjector {
public:
    // `focus` restores or raises the window.
    WindowInjector(std::shared_ptr<SharedWindow> window, platform::WindowSystem& windows, DesktopInjector& desktop,
                   std::function<void(const SharedWindow&)> focus)
        : window_(std::move(window)), windows_(windows), desktop_(desktop), focus_(std::move(focus)) {}

    void inject(const proto::InputEvent& event);
    // Lets go of every key and button this injector holds.
    void release_all();

private:
    using Held = std::variant<proto::MouseButtonValue, std::string>;

    // Shown on the default desktop, its first picture captured, not minimised.
    std::optional<platform::WindowFacts> usable_facts();
    bool place_pointer(const platform::WindowFacts& facts);
    void press(Held held);
    void release(const Held& held);
    void send(const Held& held, bool down);
    bool holds_key(std::string_view a, std::string_view b) const;

    std::shared_ptr<SharedWindow> window_;
    platform::WindowSystem& windows_;
    DesktopInjector& desktop_;
    std::function<void(const SharedWindow&)> focus_;
    std::set<Held> held_;
    std::optional<std::pair<float, float>> pointer_;  // the last position, fractions of the window
};

}  // namespace tovrick::host
