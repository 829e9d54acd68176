#pragma once

// The system's hardware video encoders: which codecs they offer and opening one for a
// stream. This system has none: the backend offers H.264 only (which the software
// encoder always serves) and every opening fails at once, so streams use OpenH264.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/encoder/gpu_texture_part.hpp"
#include "host/encoder/video_encoder.hpp"
#include "proto/quality.hpp"

namespace tovrick::host {

struct HardwareEncoderRequest {
    proto::Codec codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t fps = 0;
    std::uint32_t kbps = 0;
    std::optional<GpuTexturePart> gpu;  // zero-copy input from this texture's device
};

class HardwareEncoders {
public:
    virtual ~HardwareEncoders() = default;
    // Codec numbers the host offers; H.264 (0) always comes first.
    virtual std::vector<proto::Codec> available_codecs() = 0;
    // Whether the system hides its hardware encoders from this program.
    virtual bool windows_to_go_check() = 0;
    virtual Result<std::unique_ptr<VideoEncoder>> open(const HardwareEncoderRequest& request) = 0;
};

// The process's hardware encoders; their facts are computed once.
std::shared_ptr<HardwareEncoders> system_hardware_encoders();

}  // namespace tovrick::host
