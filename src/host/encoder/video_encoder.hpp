#pragma once

// What every video encoder of a stream offers the encoder thread, and what one encode
// call gives back.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "host/encoder/gpu_texture_part.hpp"
#include "link/flow/ltr_control.hpp"
#include "proto/host_hello.hpp"

namespace tovrick::host {

using link::LtrReport;

struct EncodedFrame {
    std::vector<std::uint8_t> data;  // H.264 and HEVC: an Annex B byte stream
    bool key = false;                // decodable on its own
    std::optional<LtrReport> ltr;    // absent when the encoder reports nothing
};

// An error, nothing (the encoder produced no picture for this input), or one picture.
using EncodeResult = Result<std::optional<EncodedFrame>>;

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    // Every frame it encodes has exactly the width and height given here.
    virtual const proto::EncoderInfo& info() const = 0;
    virtual void set_bitrate_kbps(std::uint32_t kbps) = 0;
    // Long-term reference slots the encoder honours; 0 = none.
    virtual std::uint8_t ltr_slots() const = 0;
    // The 32-bit control word of `ltr_control_word`, for the next picture only.
    virtual void set_ltr_control(std::uint32_t word) = 0;
    // Rows of width × 4 BGRA bytes without padding.
    virtual EncodeResult encode_memory(std::span<const std::uint8_t> bgra, bool force_key) = 0;
    virtual bool takes_textures() const = 0;
    virtual EncodeResult encode_texture(const GpuTexturePart& texture, bool force_key) = 0;
};

}  // namespace tovrick::host
