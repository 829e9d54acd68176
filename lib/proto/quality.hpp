#pragma once

// Quality settings, stream views and direct-path offers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net_addr.hpp"
#include "record_fields.hpp"

namespace tovrick::proto {

enum class CodecValue : std::uint8_t { H264, H265, AV1 };
// The video codecs; shared by quality settings, the host hello and encoder descriptions.
using Codec = OpenEnum<CodecValue, 3>;
inline constexpr std::array<std::string_view, 3> kCodecNames{"h264", "h265", "av1"};

// "h264", "h265", "av1", or the number for a codec from a newer peer.
std::string json_name(Codec codec);

struct QualitySettings {
    std::uint8_t fps = 0;
    std::uint32_t bitrate_kbps = 0;
    std::uint16_t max_short = 0;
    bool adaptive = false;
    Codec codec;
    bool draw_cursor = false;
    static constexpr std::string_view type_name = "QualitySettings";
    static auto fields() {
        return std::tuple{req(&QualitySettings::fps, "fps"),           req(&QualitySettings::bitrate_kbps, "bitrate_kbps"),
                          req(&QualitySettings::max_short, "max_short"), req(&QualitySettings::adaptive, "adaptive"),
                          req(&QualitySettings::codec, "codec"),       def_omit(&QualitySettings::draw_cursor, "draw_cursor")};
    }
    bool operator==(const QualitySettings&) const = default;
};

// The host display that one video stream shows; a list's position is the stream number.
struct StreamView {
    std::uint8_t display = 0;
    std::uint16_t max_short = 0;
    static constexpr std::string_view type_name = "StreamView";
    static auto fields() { return std::tuple{req(&StreamView::display, "display"), def(&StreamView::max_short, "max_short")}; }
    bool operator==(const StreamView&) const = default;
};

struct DirectOffer {
    std::uint32_t round = 0;
    std::vector<SocketAddr> addrs;
    std::array<std::uint8_t, 32> cert{};  // SHA-256 of the direct-path certificate
    std::optional<std::array<std::uint8_t, 16>> punch_token;
    static constexpr std::string_view type_name = "DirectOffer";
    static auto fields() {
        return std::tuple{req(&DirectOffer::round, "round"), req(&DirectOffer::addrs, "addrs"),
                          req(&DirectOffer::cert, "cert"), opt(&DirectOffer::punch_token, "punch_token")};
    }
    bool operator==(const DirectOffer&) const = default;
};

}  // namespace tovrick::proto
