#pragma once

// The nested records and name-or-number enumerations of the console's requests, as
// the console writes them: camelCase members, enumerations by name or by position.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/console/json_read.hpp"
#include "proto/clipboard_files_msg.hpp"
#include "proto/input.hpp"
#include "proto/quality.hpp"
#include "proto/terminal_msg.hpp"

namespace tovrick::link {

// The output of a detached terminal that the console already holds, and the token
// the host gave for it.
struct TerminalResume {
    std::string token;
    std::uint64_t offset = 0;

    static constexpr std::string_view json_name = "TerminalResume";
    auto json_fields() { return std::tuple{json_read::need(token, "token"), json_read::need(offset, "offset")}; }
    bool operator==(const TerminalResume&) const = default;
};

// The quality a session starts with when the console names none.
proto::QualitySettings default_quality();

// The position of the file error with exactly this name.
std::optional<std::size_t> file_error_from_name(std::string_view name);

}  // namespace tovrick::link

namespace tovrick::link::json_read {

template <>
struct EnumNames<proto::SystemAction> {
    static constexpr std::span<const std::string_view> names = proto::kSystemActionNames;
    static constexpr std::string_view name = "SystemAction";
};
template <>
struct EnumNames<proto::MouseButton> {
    static constexpr std::span<const std::string_view> names = proto::kMouseButtonNames;
    static constexpr std::string_view name = "MouseButton";
};
template <>
struct EnumNames<proto::TouchPhase> {
    static constexpr std::span<const std::string_view> names = proto::kTouchPhaseNames;
    static constexpr std::string_view name = "TouchPhase";
};
template <>
struct EnumNames<proto::Codec> {
    static constexpr std::span<const std::string_view> names = proto::kCodecNames;
    static constexpr std::string_view name = "Codec";
};
template <>
struct EnumNames<proto::FileKind> {
    static constexpr std::span<const std::string_view> names = proto::kFileKindNames;
    static constexpr std::string_view name = "FileKind";
};
template <>
struct EnumNames<proto::FileError> {
    static constexpr std::span<const std::string_view> names = proto::kFileErrorNames;
    static constexpr std::string_view name = "FileError";
};

template <>
struct Fields<proto::QualitySettings> {
    static constexpr std::string_view name = "QualitySettings";
    static auto of(proto::QualitySettings& v) {
        return std::tuple{need(v.fps, "fps"),         need(v.bitrate_kbps, "bitrateKbps"), need(v.max_short, "maxShort"),
                          need(v.adaptive, "adaptive"), need(v.codec, "codec"),            maybe(v.draw_cursor, "drawCursor")};
    }
};
template <>
struct Fields<proto::StreamView> {
    static constexpr std::string_view name = "StreamView";
    static auto of(proto::StreamView& v) { return std::tuple{need(v.display, "display"), maybe(v.max_short, "maxShort")}; }
};
template <>
struct Fields<proto::TermSize> {
    static constexpr std::string_view name = "TermSize";
    static auto of(proto::TermSize& v) { return std::tuple{need(v.cols, "cols"), need(v.rows, "rows")}; }
};
template <>
struct Fields<proto::FileEntry> {
    static constexpr std::string_view name = "FileEntry";
    static auto of(proto::FileEntry& v) {
        return std::tuple{need(v.path, "path"), need(v.kind, "kind"), need(v.size, "size"), maybe(v.mtime, "mtime"),
                          maybe(v.target, "target")};
    }
};

template <>
struct TaggedUnion<proto::InputEvent> {
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view name = "InputEvent";
};
template <>
struct Fields<proto::input_event::MouseMove> {
    static constexpr std::string_view name = "mouseMove";
    static auto of(proto::input_event::MouseMove& v) {
        return std::tuple{need(v.x, "x"), need(v.y, "y"), maybe(v.stream, "stream")};
    }
};
template <>
struct Fields<proto::input_event::MouseDelta> {
    static constexpr std::string_view name = "mouseDelta";
    static auto of(proto::input_event::MouseDelta& v) { return std::tuple{need(v.dx, "dx"), need(v.dy, "dy")}; }
};
template <>
struct Fields<proto::input_event::MouseButton> {
    static constexpr std::string_view name = "mouseButton";
    static auto of(proto::input_event::MouseButton& v) {
        return std::tuple{need(v.button, "button"), need(v.down, "down")};
    }
};
template <>
struct Fields<proto::input_event::Wheel> {
    static constexpr std::string_view name = "wheel";
    static auto of(proto::input_event::Wheel& v) { return std::tuple{need(v.dx, "dx"), need(v.dy, "dy")}; }
};
template <>
struct Fields<proto::input_event::Key> {
    static constexpr std::string_view name = "key";
    static auto of(proto::input_event::Key& v) { return std::tuple{need(v.code, "code"), need(v.down, "down")}; }
};
template <>
struct Fields<proto::input_event::Text> {
    static constexpr std::string_view name = "text";
    static auto of(proto::input_event::Text& v) { return std::tuple{need(v.text, "text")}; }
};
template <>
struct Fields<proto::input_event::ReleaseAll> {
    static constexpr std::string_view name = "releaseAll";
    static auto of(proto::input_event::ReleaseAll&) { return std::tuple<>{}; }
};
template <>
struct Fields<proto::input_event::Touch> {
    static constexpr std::string_view name = "touch";
    static auto of(proto::input_event::Touch& v) {
        return std::tuple{need(v.id, "id"), need(v.phase, "phase"), need(v.x, "x"), need(v.y, "y")};
    }
};
template <>
struct Fields<proto::input_event::System> {
    static constexpr std::string_view name = "system";
    static auto of(proto::input_event::System& v) { return std::tuple{need(v.action, "action")}; }
};
template <>
struct Fields<proto::input_event::Gamepad> {
    static constexpr std::string_view name = "gamepad";
    static auto of(proto::input_event::Gamepad& v) {
        return std::tuple{need(v.pad, "pad"),          maybe(v.buttons, "buttons"), maybe(v.left_trigger, "leftTrigger"),
                          maybe(v.right_trigger, "rightTrigger"), maybe(v.left_x, "leftX"), maybe(v.left_y, "leftY"),
                          maybe(v.right_x, "rightX"),  maybe(v.right_y, "rightY")};
    }
};
template <>
struct Fields<proto::input_event::GamepadRemoved> {
    static constexpr std::string_view name = "gamepadRemoved";
    static auto of(proto::input_event::GamepadRemoved& v) { return std::tuple{need(v.pad, "pad")}; }
};

}  // namespace tovrick::link::json_read
