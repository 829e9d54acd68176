#pragma once

// Conditions on the host that the technician should see.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "record_fields.hpp"

namespace tovrick::proto {

namespace notice {
struct NoDisplays {
    static constexpr std::int64_t wire = 0;
    static constexpr std::string_view type_name = "NoDisplays";
    static constexpr std::string_view json_kind = "noDisplays";
    static auto fields() { return std::tuple{}; }
    bool operator==(const NoDisplays&) const = default;
};
struct Wayland {
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Wayland";
    static constexpr std::string_view json_kind = "wayland";
    static auto fields() { return std::tuple{}; }
    bool operator==(const Wayland&) const = default;
};
struct CaptureFailed {
    std::string detail;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view type_name = "CaptureFailed";
    static constexpr std::string_view json_kind = "captureFailed";
    static auto fields() { return std::tuple{req(&CaptureFailed::detail, "detail")}; }
    bool operator==(const CaptureFailed&) const = default;
};
struct CaptureRecovered {
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "CaptureRecovered";
    static constexpr std::string_view json_kind = "captureRecovered";
    static auto fields() { return std::tuple{}; }
    bool operator==(const CaptureRecovered&) const = default;
};
struct AudioFailed {
    std::string detail;
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "AudioFailed";
    static constexpr std::string_view json_kind = "audioFailed";
    static auto fields() { return std::tuple{req(&AudioFailed::detail, "detail")}; }
    bool operator==(const AudioFailed&) const = default;
};
struct AudioRecovered {
    static constexpr std::int64_t wire = 5;
    static constexpr std::string_view type_name = "AudioRecovered";
    static constexpr std::string_view json_kind = "audioRecovered";
    static auto fields() { return std::tuple{}; }
    bool operator==(const AudioRecovered&) const = default;
};
// True means not permitted.
struct MissingPermissions {
    bool screen = false;
    bool input = false;
    static constexpr std::int64_t wire = 6;
    static constexpr std::string_view type_name = "MissingPermissions";
    static constexpr std::string_view json_kind = "missingPermissions";
    static auto fields() {
        return std::tuple{req(&MissingPermissions::screen, "screen"), req(&MissingPermissions::input, "input")};
    }
    bool operator==(const MissingPermissions&) const = default;
};
struct Awdl {
    bool active = false;
    static constexpr std::int64_t wire = 7;
    static constexpr std::string_view type_name = "Awdl";
    static constexpr std::string_view json_kind = "awdl";
    static auto fields() { return std::tuple{req(&Awdl::active, "active")}; }
    bool operator==(const Awdl&) const = default;
};
struct WindowsToGo {
    static constexpr std::int64_t wire = 8;
    static constexpr std::string_view type_name = "WindowsToGo";
    static constexpr std::string_view json_kind = "windowsToGo";
    static auto fields() { return std::tuple{}; }
    bool operator==(const WindowsToGo&) const = default;
};
}  // namespace notice

using Notice = std::variant<notice::NoDisplays, notice::Wayland, notice::CaptureFailed, notice::CaptureRecovered,
                            notice::AudioFailed, notice::AudioRecovered, notice::MissingPermissions, notice::Awdl,
                            notice::WindowsToGo>;

// The "kind" member of the notice's JSON form towards the web interface.
inline std::string_view json_kind(const Notice& n) {
    return std::visit([](const auto& v) { return std::remove_cvref_t<decltype(v)>::json_kind; }, n);
}

}  // namespace tovrick::proto

template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::Notice> = "Notice";
