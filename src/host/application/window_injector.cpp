#include "host/application/window_injector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/application/window_rules.hpp"

namespace tovrick::host {

namespace {

namespace ie = proto::input_event;

std::int32_t saturated(double v) {
    constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

bool starts_with_longer(std::string_view code, std::string_view prefix, std::size_t min_size) {
    return code.size() >= min_size && code.starts_with(prefix);
}

}  // namespace

std::optional<DesktopPoint> map_to_window(const platform::WindowRect& rect, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y) || rect.empty()) return std::nullopt;
    const double fx = std::clamp(x, 0.0f, 1.0f), fy = std::clamp(y, 0.0f, 1.0f);
    const double w = static_cast<double>(rect.right) - rect.left - 1;
    const double h = static_cast<double>(rect.bottom) - rect.top - 1;
    return DesktopPoint{saturated(rect.left + std::round(fx * w)), saturated(rect.top + std::round(fy * h))};
}

bool is_blocked_shortcut(std::string_view code, bool alt_held, bool control_held) {
    if (code == "Sleep" || code == "Power" || code == "MetaLeft" || code == "MetaRight" || code == "PrintScreen")
        return true;
    if (starts_with_longer(code, "Audio", 5) || starts_with_longer(code, "Media", 5) ||
        starts_with_longer(code, "Launch", 6))
        return true;
    if (alt_held && (code == "Tab" || code == "Space" || code == "Escape")) return true;
    if (control_held && code == "Escape") return true;
    return alt_held && control_held && code == "Delete";
}

std::optional<platform::WindowFacts> WindowInjector::usable_facts() {
    const SharedWindow& w = *window_;
    if (!w.delivered.load() || w.closed.load() || w.failed.load() || !windows_.on_default_input_desktop())
        return std::nullopt;
    auto facts = windows_.window_facts(w.handle);
    if (!facts || !is_window_shareable(*facts, w.process) || facts->minimised) return std::nullopt;
    return facts;
}

bool WindowInjector::place_pointer(const platform::WindowFacts& facts) {
    if (!pointer_ || !facts.rect) return false;
    const auto point = map_to_window(*facts.rect, pointer_->first, pointer_->second);
    if (!point) return false;
    desktop_.move_pointer(point->x, point->y);
    return true;
}

void WindowInjector::send(const Held& held, bool down) {
    if (const auto* button = std::get_if<proto::MouseButtonValue>(&held))
        desktop_.button(*button, down);
    else
        desktop_.key(std::get<std::string>(held), down);
}

void WindowInjector::press(Held held) {
    // A repeated press is sent again: the controller's auto-repeat reaches the window.
    send(held, true);
    held_.insert(std::move(held));
}

void WindowInjector::release(const Held& held) {
    if (held_.erase(held) == 0) return;
    send(held, false);
}

void WindowInjector::release_all() {
    for (const Held& held : std::exchange(held_, {})) send(held, false);
}

bool WindowInjector::holds_key(std::string_view a, std::string_view b) const {
    return held_.contains(Held(std::string(a))) || held_.contains(Held(std::string(b)));
}

void WindowInjector::inject(const proto::InputEvent& event) {
    const auto facts = usable_facts();
    if (std::holds_alternative<ie::ReleaseAll>(event) || !facts) {
        release_all();
        pointer_.reset();
        return;
    }
    const bool focused = windows_.foreground_window() == window_->handle && facts->enabled;
    if (!focused) release_all();

    if (const auto* move = std::get_if<ie::MouseMove>(&event)) {
        if (move->stream != 0) return;
        pointer_ = {move->x, move->y};
        if (focused) place_pointer(*facts);
    } else if (const auto* click = std::get_if<ie::MouseButton>(&event)) {
        const auto button = click->button.known();
        if (!button) return;
        if (!click->down) return release(Held(*button));
        if (!focused) focus_(*window_);
        if (place_pointer(*facts)) press(Held(*button));
    } else if (const auto* wheel = std::get_if<ie::Wheel>(&event)) {
        if (focused && place_pointer(*facts)) desktop_.wheel(wheel->dx, wheel->dy);
    } else if (const auto* key = std::get_if<ie::Key>(&event)) {
        if (!focused) return;
        if (!key->down) return release(Held(key->code));
        if (is_blocked_shortcut(key->code, holds_key("AltLeft", "AltRight"), holds_key("ControlLeft", "ControlRight")))
            return;
        press(Held(key->code));
    } else if (const auto* text = std::get_if<ie::Text>(&event)) {
        if (focused) desktop_.text(text->text);
    }
    // Touch, system actions and gamepads have no place in a window.
}

}  // namespace tovrick::host
