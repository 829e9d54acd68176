#pragma once

// Every message a controller sends to the host inside a session.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clipboard_files_msg.hpp"
#include "fs_msg.hpp"
#include "input.hpp"
#include "quality.hpp"
#include "record_fields.hpp"
#include "terminal_msg.hpp"

namespace tovrick::proto {

namespace controller_msg {
// One batch of input; `t` is the controller's monotonic clock in microseconds.
struct Input {
    std::uint64_t t = 0;
    std::vector<InputEvent> events;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Input";
    static auto fields() { return std::tuple{req(&Input::t, "t"), skippable_list(&Input::events, "events")}; }
    bool operator==(const Input&) const = default;
};
struct Settings {
    QualitySettings settings;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "Settings";
    static auto fields() { return std::tuple{req(&Settings::settings, "_0")}; }
    bool operator==(const Settings&) const = default;
};
struct RequestKeyframe {
    std::uint32_t after = 0;
    std::uint8_t stream = 0;
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "RequestKeyframe";
    static auto fields() {
        return std::tuple{req(&RequestKeyframe::after, "after"), def_omit(&RequestKeyframe::stream, "stream")};
    }
    bool operator==(const RequestKeyframe&) const = default;
};
struct SelectDisplay {
    std::uint8_t index = 0;
    static constexpr std::int64_t wire = 5;
    static constexpr std::string_view type_name = "SelectDisplay";
    static auto fields() { return std::tuple{req(&SelectDisplay::index, "index")}; }
    bool operator==(const SelectDisplay&) const = default;
};
struct Clipboard {
    std::string text;
    static constexpr std::int64_t wire = 7;
    static constexpr std::string_view type_name = "Clipboard";
    static auto fields() { return std::tuple{req(&Clipboard::text, "text")}; }
    bool operator==(const Clipboard&) const = default;
};
struct Audio {
    bool enabled = false;
    static constexpr std::int64_t wire = 8;
    static constexpr std::string_view type_name = "Audio";
    static auto fields() { return std::tuple{req(&Audio::enabled, "enabled")}; }
    bool operator==(const Audio&) const = default;
};
struct Direct {
    DirectOffer offer;
    static constexpr std::int64_t wire = 9;
    static constexpr std::string_view type_name = "Direct";
    static auto fields() { return std::tuple{req(&Direct::offer, "_0")}; }
    bool operator==(const Direct&) const = default;
};
struct Mic {
    bool enabled = false;
    static constexpr std::int64_t wire = 10;
    static constexpr std::string_view type_name = "Mic";
    static auto fields() { return std::tuple{req(&Mic::enabled, "enabled")}; }
    bool operator==(const Mic&) const = default;
};
struct View {
    std::vector<StreamView> streams;
    static constexpr std::int64_t wire = 11;
    static constexpr std::string_view type_name = "View";
    static auto fields() { return std::tuple{req(&View::streams, "streams")}; }
    bool operator==(const View&) const = default;
};
struct Files {
    std::optional<FileMsg> file;
    static constexpr std::int64_t wire = 12;
    static constexpr std::string_view type_name = "Files";
    static auto fields() { return std::tuple{skippable(&Files::file, "_0")}; }
    bool operator==(const Files&) const = default;
};
struct Privacy {
    bool on = false;
    static constexpr std::int64_t wire = 13;
    static constexpr std::string_view type_name = "Privacy";
    static auto fields() { return std::tuple{req(&Privacy::on, "on")}; }
    bool operator==(const Privacy&) const = default;
};
struct Terminal {
    std::optional<TermRequest> request;
    static constexpr std::int64_t wire = 14;
    static constexpr std::string_view type_name = "Terminal";
    static auto fields() { return std::tuple{skippable(&Terminal::request, "_0")}; }
    bool operator==(const Terminal&) const = default;
};
struct Extend {
    bool on = false;
    static constexpr std::int64_t wire = 15;
    static constexpr std::string_view type_name = "Extend";
    static auto fields() { return std::tuple{req(&Extend::on, "on")}; }
    bool operator==(const Extend&) const = default;
};
// Shares one application window by its id; absent: back to displays.
struct Application {
    std::optional<std::uint32_t> window;
    static constexpr std::int64_t wire = 16;
    static constexpr std::string_view type_name = "Application";
    static auto fields() { return std::tuple{opt(&Application::window, "window")}; }
    bool operator==(const Application&) const = default;
};
struct Chat {
    std::string text;
    static constexpr std::int64_t wire = 17;
    static constexpr std::string_view type_name = "Chat";
    static auto fields() { return std::tuple{req(&Chat::text, "text")}; }
    bool operator==(const Chat&) const = default;
};
struct Fs {
    std::optional<FsRequest> request;
    static constexpr std::int64_t wire = 18;
    static constexpr std::string_view type_name = "Fs";
    static auto fields() { return std::tuple{skippable(&Fs::request, "_0")}; }
    bool operator==(const Fs&) const = default;
};
}  // namespace controller_msg

using ControllerMsg =
    std::variant<controller_msg::Input, controller_msg::Settings, controller_msg::RequestKeyframe,
                 controller_msg::SelectDisplay, controller_msg::Clipboard, controller_msg::Audio, controller_msg::Direct,
                 controller_msg::Mic, controller_msg::View, controller_msg::Files, controller_msg::Privacy,
                 controller_msg::Terminal, controller_msg::Extend, controller_msg::Application, controller_msg::Chat,
                 controller_msg::Fs>;

// Whether the message belongs to the bulk class and lane.
bool controller_msg_is_bulk(const ControllerMsg& message);

void encode_controller_msg(const ControllerMsg& message, Bytes& out);
// A new buffer holding one frame with the message as its body.
Bytes encode_controller_frame(const ControllerMsg& message);
// The first item of `body`: the message, the unknown-message outcome or an error.
cbor::Outcome<ControllerMsg> decode_controller_msg(std::span<const std::uint8_t> body);

}  // namespace tovrick::proto

template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::ControllerMsg> = "ControllerMsg";
