#include "host/encoder/hardware_encoder_values.hpp"

#include <algorithm>

namespace tovrick::host {

std::uint32_t hw_max_bitrate(std::uint32_t bps) noexcept {
    if (bps >= 1'431'655'766u) return 2'147'483'647u;
    return static_cast<std::uint32_t>(std::uint64_t{bps} * 3 / 2);
}

std::uint32_t hw_gop_length(std::uint8_t fps) noexcept { return std::uint32_t{fps} * 600; }

std::uint64_t hw_frame_size(std::uint32_t width, std::uint32_t height) noexcept {
    return std::uint64_t{width} << 32 | height;
}

std::uint64_t hw_frame_rate(std::uint8_t fps) noexcept { return std::uint64_t{fps} << 32 | 1; }

std::uint64_t hw_sample_duration(std::uint8_t fps) noexcept {
    return 10'000'000 / std::max<std::uint64_t>(fps, 1);
}

std::uint32_t hw_output_buffer_size(std::uint32_t width, std::uint32_t height, std::uint32_t stream_minimum) noexcept {
    const std::uint64_t picture = std::uint64_t{width} * height * 3 / 2;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(picture, stream_minimum),
                                                              0xFFFF'FFFFu));
}

std::optional<std::uint32_t> hw_ltr_buffer_control(proto::Codec codec, std::string_view name) noexcept {
    constexpr std::uint32_t kTwoFramesTrustMode1 = 0x10002;
    if (codec == proto::CodecValue::H264) return kTwoFramesTrustMode1;
    if (codec == proto::CodecValue::AV1 && name.find("NVIDIA") != std::string_view::npos) return kTwoFramesTrustMode1;
    return std::nullopt;
}

std::uint32_t hw_use_ltr_value(std::uint8_t slot) noexcept { return (1u << (slot & 15)) | 0x10000u; }

std::optional<std::uint32_t> hw_profile(proto::Codec codec) noexcept {
    if (codec == proto::CodecValue::H264) return 100;
    if (codec == proto::CodecValue::H265) return 1;
    return std::nullopt;
}

std::optional<link::LtrReport> decode_ltr_info(std::optional<std::uint32_t> info) noexcept {
    if (!info) return std::nullopt;
    link::LtrReport report;
    if ((*info & 0xFFFF) != 0xFFFF) report.marked = static_cast<std::uint8_t>(*info & 0xFF);
    report.used = static_cast<std::uint16_t>(*info >> 16);
    return report;
}

}  // namespace tovrick::host
