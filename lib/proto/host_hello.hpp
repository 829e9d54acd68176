#pragma once

// How a host describes itself, its displays and the encoder behind a video stream.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input.hpp"
#include "quality.hpp"
#include "record_fields.hpp"

namespace tovrick::proto {

enum class PlatformValue : std::uint8_t { windows, mac, linux_, android, ios };
using Platform = OpenEnum<PlatformValue, 5>;
inline constexpr std::array<std::string_view, 5> kPlatformNames{"windows", "mac", "linux", "android", "ios"};

struct DisplayInfo {
    std::uint8_t index = 0;
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    static constexpr std::string_view type_name = "DisplayInfo";
    static auto fields() {
        return std::tuple{req(&DisplayInfo::index, "index"),   req(&DisplayInfo::name, "name"),
                          req(&DisplayInfo::x, "x"),           req(&DisplayInfo::y, "y"),
                          req(&DisplayInfo::width, "width"),   req(&DisplayInfo::height, "height"),
                          req(&DisplayInfo::primary, "primary")};
    }
    bool operator==(const DisplayInfo&) const = default;
};

struct HostHello {
    std::string hostname;
    std::string os;
    std::string version;
    std::vector<DisplayInfo> displays;
    std::uint8_t current_display = 0;
    std::vector<Codec> codecs;
    Platform platform;
    bool touch = false;
    std::vector<SystemAction> actions;
    U8List shown;
    std::uint8_t max_streams = 0;  // 0: not stated
    static constexpr std::string_view type_name = "HostHello";
    static auto fields() {
        return std::tuple{req(&HostHello::hostname, "hostname"),
                          req(&HostHello::os, "os"),
                          req(&HostHello::version, "version"),
                          req(&HostHello::displays, "displays"),
                          req(&HostHello::current_display, "current_display"),
                          req(&HostHello::codecs, "codecs"),
                          req(&HostHello::platform, "platform"),
                          req(&HostHello::touch, "touch"),
                          req(&HostHello::actions, "actions"),
                          def(&HostHello::shown, "shown"),
                          def(&HostHello::max_streams, "max_streams")};
    }
    bool operator==(const HostHello&) const = default;
};

struct EncoderInfo {
    Codec codec;
    std::string name;
    bool hardware = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t stream = 0;
    static constexpr std::string_view type_name = "EncoderInfo";
    static auto fields() {
        return std::tuple{req(&EncoderInfo::codec, "codec"),       req(&EncoderInfo::name, "name"),
                          req(&EncoderInfo::hardware, "hardware"), req(&EncoderInfo::width, "width"),
                          req(&EncoderInfo::height, "height"),     def_omit(&EncoderInfo::stream, "stream")};
    }
    bool operator==(const EncoderInfo&) const = default;
};

}  // namespace tovrick::proto
