#pragma once

// Every message a host sends to a controller inside a session, and its framing with
// the send class that the session send queue acts on.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "clipboard_files_msg.hpp"
#include "cursor.hpp"
#include "fs_msg.hpp"
#include "host_hello.hpp"
#include "notice.hpp"
#include "quality.hpp"
#include "record_fields.hpp"
#include "send_class.hpp"
#include "terminal_msg.hpp"

namespace tovrick::proto {

enum class ByeReasonValue : std::uint8_t { Kicked, CodeChanged };
using ByeReason = OpenEnum<ByeReasonValue, 2>;
inline constexpr std::array<std::string_view, 2> kByeReasonNames{"Kicked", "CodeChanged"};

enum class MicStateValue : std::uint8_t {
    unsupported, noDevice, ready, busy, failed, steamMissing, preparing, setupFailed, noDriver
};
using MicState = OpenEnum<MicStateValue, 9>;
inline constexpr std::array<std::string_view, 9> kMicStateNames{
    "unsupported", "noDevice", "ready", "busy", "failed", "steamMissing", "preparing", "setupFailed", "noDriver"};

enum class PrivacyStateValue : std::uint8_t { unavailable, notAllowed, off, starting, on, failed };
using PrivacyState = OpenEnum<PrivacyStateValue, 6>;
inline constexpr std::array<std::string_view, 6> kPrivacyStateNames{"unavailable", "notAllowed", "off",
                                                                    "starting",    "on",         "failed"};

enum class GamepadStateValue : std::uint8_t { unsupported, noDriver, noPermission, ready, failed };
using GamepadState = OpenEnum<GamepadStateValue, 5>;
inline constexpr std::array<std::string_view, 5> kGamepadStateNames{"unsupported", "noDriver", "noPermission", "ready",
                                                                    "failed"};

enum class ExtensionStateValue : std::uint8_t { unavailable, off, starting, on, privacy, failed };
using ExtensionState = OpenEnum<ExtensionStateValue, 6>;
inline constexpr std::array<std::string_view, 6> kExtensionStateNames{"unavailable", "off",     "starting",
                                                                      "on",          "privacy", "failed"};

namespace host_msg {
struct Hello {
    HostHello hello;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Hello";
    static auto fields() { return std::tuple{req(&Hello::hello, "_0")}; }
    bool operator==(const Hello&) const = default;
};
struct Displays {
    std::vector<DisplayInfo> displays;
    std::uint8_t current = 0;
    U8List shown;  // per stream view, the display it shows
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "Displays";
    static auto fields() {
        return std::tuple{req(&Displays::displays, "displays"), req(&Displays::current, "current"),
                          def(&Displays::shown, "shown")};
    }
    bool operator==(const Displays&) const = default;
};
struct Notice {
    std::optional<proto::Notice> notice;  // absent: a notice from a newer host
    static constexpr std::int64_t wire = 5;
    static constexpr std::string_view type_name = "Notice";
    static auto fields() { return std::tuple{skippable(&Notice::notice, "_0")}; }
    bool operator==(const Notice&) const = default;
};
struct Encoder {
    EncoderInfo info;
    static constexpr std::int64_t wire = 6;
    static constexpr std::string_view type_name = "Encoder";
    static auto fields() { return std::tuple{req(&Encoder::info, "_0")}; }
    bool operator==(const Encoder&) const = default;
};
struct Cursor {
    CursorVisibility visibility;
    std::optional<CursorRef> reference;
    static constexpr std::int64_t wire = 7;
    static constexpr std::string_view type_name = "Cursor";
    static auto fields() {
        return std::tuple{req(&Cursor::visibility, "visibility"), opt(&Cursor::reference, "reference")};
    }
    bool operator==(const Cursor&) const = default;
};
struct Clipboard {
    std::string text;
    static constexpr std::int64_t wire = 8;
    static constexpr std::string_view type_name = "Clipboard";
    static auto fields() { return std::tuple{req(&Clipboard::text, "text")}; }
    bool operator==(const Clipboard&) const = default;
};
struct Bye {
    ByeReason reason;
    static constexpr std::int64_t wire = 9;
    static constexpr std::string_view type_name = "Bye";
    static auto fields() { return std::tuple{req(&Bye::reason, "_0")}; }
    bool operator==(const Bye&) const = default;
};
struct CursorImage {
    CursorRef reference;
    CursorShape image;
    static constexpr std::int64_t wire = 10;
    static constexpr std::string_view type_name = "CursorImage";
    static auto fields() { return std::tuple{req(&CursorImage::reference, "reference"), req(&CursorImage::image, "image")}; }
    bool operator==(const CursorImage&) const = default;
};
struct Direct {
    DirectOffer offer;
    static constexpr std::int64_t wire = 11;
    static constexpr std::string_view type_name = "Direct";
    static auto fields() { return std::tuple{req(&Direct::offer, "_0")}; }
    bool operator==(const Direct&) const = default;
};
struct Mic {
    MicState state;
    std::optional<std::string> detail;
    static constexpr std::int64_t wire = 12;
    static constexpr std::string_view type_name = "Mic";
    static auto fields() { return std::tuple{req(&Mic::state, "state"), opt(&Mic::detail, "detail")}; }
    bool operator==(const Mic&) const = default;
};
struct Files {
    std::optional<FileMsg> file;
    static constexpr std::int64_t wire = 13;
    static constexpr std::string_view type_name = "Files";
    static auto fields() { return std::tuple{skippable(&Files::file, "_0")}; }
    bool operator==(const Files&) const = default;
};
struct Privacy {
    PrivacyState state;
    std::optional<std::string> detail;
    static constexpr std::int64_t wire = 14;
    static constexpr std::string_view type_name = "Privacy";
    static auto fields() { return std::tuple{req(&Privacy::state, "state"), opt(&Privacy::detail, "detail")}; }
    bool operator==(const Privacy&) const = default;
};
struct Gamepad {
    GamepadState state;
    std::optional<std::string> detail;
    static constexpr std::int64_t wire = 15;
    static constexpr std::string_view type_name = "Gamepad";
    static auto fields() { return std::tuple{req(&Gamepad::state, "state"), opt(&Gamepad::detail, "detail")}; }
    bool operator==(const Gamepad&) const = default;
};
// Motor strengths 0 (off) to 255 for the controller's gamepad `pad`.
struct Rumble {
    std::uint8_t pad = 0;
    std::uint8_t large = 0;
    std::uint8_t small = 0;
    static constexpr std::int64_t wire = 16;
    static constexpr std::string_view type_name = "Rumble";
    static auto fields() {
        return std::tuple{req(&Rumble::pad, "pad"), req(&Rumble::large, "large"), req(&Rumble::small, "small")};
    }
    bool operator==(const Rumble&) const = default;
};
struct Terminal {
    std::optional<TermEvent> event;
    static constexpr std::int64_t wire = 17;
    static constexpr std::string_view type_name = "Terminal";
    static auto fields() { return std::tuple{skippable(&Terminal::event, "_0")}; }
    bool operator==(const Terminal&) const = default;
};
struct Extension {
    ExtensionState state;
    static constexpr std::int64_t wire = 18;
    static constexpr std::string_view type_name = "Extension";
    static auto fields() { return std::tuple{req(&Extension::state, "state")}; }
    bool operator==(const Extension&) const = default;
};
struct Applications {
    ApplicationsState state;
    std::vector<AppWindow> windows;
    std::uint32_t first_seq = 0;
    static constexpr std::int64_t wire = 19;
    static constexpr std::string_view type_name = "Applications";
    static auto fields() {
        return std::tuple{req(&Applications::state, "state"), req(&Applications::windows, "windows"),
                          req(&Applications::first_seq, "first_seq")};
    }
    bool operator==(const Applications&) const = default;
};
struct MediaPath {
    bool direct = false;
    static constexpr std::int64_t wire = 20;
    static constexpr std::string_view type_name = "MediaPath";
    static auto fields() { return std::tuple{req(&MediaPath::direct, "direct")}; }
    bool operator==(const MediaPath&) const = default;
};
struct Chat {
    std::string sender;
    std::string text;
    static constexpr std::int64_t wire = 21;
    static constexpr std::string_view type_name = "Chat";
    static auto fields() { return std::tuple{req(&Chat::sender, "sender"), req(&Chat::text, "text")}; }
    bool operator==(const Chat&) const = default;
};
struct Fs {
    std::optional<FsResponse> response;
    static constexpr std::int64_t wire = 22;
    static constexpr std::string_view type_name = "Fs";
    static auto fields() { return std::tuple{skippable(&Fs::response, "_0")}; }
    bool operator==(const Fs&) const = default;
};
}  // namespace host_msg

using HostMsg = std::variant<host_msg::Hello, host_msg::Displays, host_msg::Notice, host_msg::Encoder, host_msg::Cursor,
                             host_msg::Clipboard, host_msg::Bye, host_msg::CursorImage, host_msg::Direct,
                             host_msg::Mic, host_msg::Files, host_msg::Privacy, host_msg::Gamepad, host_msg::Rumble,
                             host_msg::Terminal, host_msg::Extension, host_msg::Applications, host_msg::MediaPath,
                             host_msg::Chat, host_msg::Fs>;

// Newest-value slot keys.
inline constexpr std::uint8_t kMediaPathSlot = 0;
inline constexpr std::uint8_t kDisplaysSlot = 1;
inline constexpr std::uint8_t kCursorSlot = 2;
inline constexpr std::uint8_t kFirstRumbleSlot = 3;  // 3 to 6 for pads 0 to 3

// One framed host message. The frame (length prefix and body) is shared and immutable
// so that the queue, the sealer and the writer pass the same bytes on.
struct HostFrame {
    SendClass send_class = SendClass::Ordered;
    std::uint8_t key = 0;  // meaningless for Ordered
    bool bulk = false;     // the bulk queue and the bulk lane
    std::shared_ptr<const Bytes> frame;
};

// Whether the message belongs to the bulk queue and lane.
bool host_msg_is_bulk(const HostMsg& message);
// The receive side's check that a message came on its own lane: "a message on the
// wrong lane" otherwise.
Result<void> check_host_msg_lane(const HostMsg& message, bool on_bulk_lane);

void encode_host_msg(const HostMsg& message, Bytes& out);
HostFrame encode_host_frame(const HostMsg& message);
// The first item of `body`: the message, the unknown-message outcome or an error.
cbor::Outcome<HostMsg> decode_host_msg(std::span<const std::uint8_t> body);

}  // namespace tovrick::proto

template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::HostMsg> = "HostMsg";
