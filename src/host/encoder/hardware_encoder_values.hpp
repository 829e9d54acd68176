#pragma once

// The values a hardware encoder is configured with and what it reports back, apart from
// the system calls that carry them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "link/flow/ltr_control.hpp"
#include "proto/quality.hpp"

namespace tovrick::host {

// Largest bitrate: one and a half times the mean, held to the signed 32-bit range.
std::uint32_t hw_max_bitrate(std::uint32_t bps) noexcept;
// Pictures between key frames: ten minutes at the frame rate.
std::uint32_t hw_gop_length(std::uint8_t fps) noexcept;
// Width in the high half, height in the low half.
std::uint64_t hw_frame_size(std::uint32_t width, std::uint32_t height) noexcept;
// fps frames per one second.
std::uint64_t hw_frame_rate(std::uint8_t fps) noexcept;
// Duration of one picture in 100-nanosecond units.
std::uint64_t hw_sample_duration(std::uint8_t fps) noexcept;
// Output buffer: the larger of a 4:2:0 picture and what the encoder asks for.
std::uint32_t hw_output_buffer_size(std::uint32_t width, std::uint32_t height, std::uint32_t stream_minimum) noexcept;

// Two long-term frames in trust mode 1, for the codecs whose encoders follow it:
// H.264 always, AV1 only from an encoder named as NVIDIA's, HEVC never.
std::optional<std::uint32_t> hw_ltr_buffer_control(proto::Codec codec, std::string_view encoder_name) noexcept;
// Predict the next picture from long-term slot `slot` only.
std::uint32_t hw_use_ltr_value(std::uint8_t slot) noexcept;
// High profile for H.264, Main for HEVC, none for AV1.
std::optional<std::uint32_t> hw_profile(proto::Codec codec) noexcept;

// The encoder's long-term reference info of one picture (absent: no report): the low
// 16 bits name the slot it was stored in (all ones: none), the high 16 the slots used.
std::optional<link::LtrReport> decode_ltr_info(std::optional<std::uint32_t> info) noexcept;

}  // namespace tovrick::host
