#pragma once

// The technician's input events and the batches that carry them.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record_fields.hpp"

namespace tovrick::proto {

enum class MouseButtonValue : std::uint8_t { left, right, middle, back, forward };
using MouseButton = OpenEnum<MouseButtonValue, 5>;
inline constexpr std::array<std::string_view, 5> kMouseButtonNames{"left", "right", "middle", "back", "forward"};

enum class TouchPhaseValue : std::uint8_t { down, move, up, cancel };
using TouchPhase = OpenEnum<TouchPhaseValue, 4>;
inline constexpr std::array<std::string_view, 4> kTouchPhaseNames{"down", "move", "up", "cancel"};

enum class SystemActionValue : std::uint8_t {
    back, home, recents, notifications, quickSettings, screenshot, lockScreen, powerMenu, volumeUp, volumeDown
};
using SystemAction = OpenEnum<SystemActionValue, 10>;
inline constexpr std::array<std::string_view, 10> kSystemActionNames{
    "back", "home", "recents", "notifications", "quickSettings", "screenshot", "lockScreen", "powerMenu", "volumeUp",
    "volumeDown"};

namespace input_event {
// An absolute position as fractions of the picture of video stream `stream`.
struct MouseMove {
    float x = 0;
    float y = 0;
    std::uint8_t stream = 0;
    static constexpr std::int64_t wire = 0;
    static constexpr std::string_view type_name = "MouseMove";
    static auto fields() {
        return std::tuple{req(&MouseMove::x, "x"), req(&MouseMove::y, "y"), def_omit(&MouseMove::stream, "stream")};
    }
    bool operator==(const MouseMove&) const = default;
};
struct MouseDelta {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "MouseDelta";
    static auto fields() { return std::tuple{req(&MouseDelta::dx, "dx"), req(&MouseDelta::dy, "dy")}; }
    bool operator==(const MouseDelta&) const = default;
};
struct MouseButton {
    proto::MouseButton button;
    bool down = false;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view type_name = "MouseButton";
    static auto fields() { return std::tuple{req(&MouseButton::button, "button"), req(&MouseButton::down, "down")}; }
    bool operator==(const MouseButton&) const = default;
};
// In units of 1/120 notch.
struct Wheel {
    std::int16_t dx = 0;
    std::int16_t dy = 0;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "Wheel";
    static auto fields() { return std::tuple{req(&Wheel::dx, "dx"), req(&Wheel::dy, "dy")}; }
    bool operator==(const Wheel&) const = default;
};
// A physical key by its UI Events code ("ShiftLeft").
struct Key {
    std::string code;
    bool down = false;
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "Key";
    static auto fields() { return std::tuple{req(&Key::code, "code"), req(&Key::down, "down")}; }
    bool operator==(const Key&) const = default;
};
struct Text {
    std::string text;
    static constexpr std::int64_t wire = 5;
    static constexpr std::string_view type_name = "Text";
    static auto fields() { return std::tuple{req(&Text::text, "text")}; }
    bool operator==(const Text&) const = default;
};
struct ReleaseAll {
    static constexpr std::int64_t wire = 6;
    static constexpr std::string_view type_name = "ReleaseAll";
    static auto fields() { return std::tuple{}; }
    bool operator==(const ReleaseAll&) const = default;
};
struct Touch {
    std::uint8_t id = 0;
    TouchPhase phase;
    float x = 0;
    float y = 0;
    static constexpr std::int64_t wire = 7;
    static constexpr std::string_view type_name = "Touch";
    static auto fields() {
        return std::tuple{req(&Touch::id, "id"), req(&Touch::phase, "phase"), req(&Touch::x, "x"), req(&Touch::y, "y")};
    }
    bool operator==(const Touch&) const = default;
};
struct System {
    SystemAction action;
    static constexpr std::int64_t wire = 8;
    static constexpr std::string_view type_name = "System";
    static auto fields() { return std::tuple{req(&System::action, "action")}; }
    bool operator==(const System&) const = default;
};
// The XInput gamepad state of pad `pad`.
struct Gamepad {
    std::uint8_t pad = 0;
    std::uint16_t buttons = 0;
    std::uint8_t left_trigger = 0;
    std::uint8_t right_trigger = 0;
    std::int16_t left_x = 0;
    std::int16_t left_y = 0;
    std::int16_t right_x = 0;
    std::int16_t right_y = 0;
    static constexpr std::int64_t wire = 9;
    static constexpr std::string_view type_name = "Gamepad";
    static auto fields() {
        return std::tuple{req(&Gamepad::pad, "pad"),
                          req(&Gamepad::buttons, "buttons"),
                          req(&Gamepad::left_trigger, "left_trigger"),
                          req(&Gamepad::right_trigger, "right_trigger"),
                          req(&Gamepad::left_x, "left_x"),
                          req(&Gamepad::left_y, "left_y"),
                          req(&Gamepad::right_x, "right_x"),
                          req(&Gamepad::right_y, "right_y")};
    }
    bool operator==(const Gamepad&) const = default;
};
struct GamepadRemoved {
    std::uint8_t pad = 0;
    static constexpr std::int64_t wire = 10;
    static constexpr std::string_view type_name = "GamepadRemoved";
    static auto fields() { return std::tuple{req(&GamepadRemoved::pad, "pad")}; }
    bool operator==(const GamepadRemoved&) const = default;
};
}  // namespace input_event

using InputEvent = std::variant<input_event::MouseMove, input_event::MouseDelta, input_event::MouseButton,
                                input_event::Wheel, input_event::Key, input_event::Text, input_event::ReleaseAll,
                                input_event::Touch, input_event::System, input_event::Gamepad,
                                input_event::GamepadRemoved>;

// Reads an `events` array: events of a newer variant are left out one by one (with a
// debug trace); the first malformed event fails the batch.
cbor::DecodeResult<std::vector<InputEvent>> decode_input_batch(cbor::Reader& reader);

}  // namespace tovrick::proto

template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::InputEvent> = "InputEvent";
