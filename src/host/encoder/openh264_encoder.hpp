#pragma once

// The software H.264 encoder: OpenH264 tuned for screen content in real time, fed with
// BGRA converted here to I420 (BT.709, limited range).

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <wels/codec_api.h>

#include "host/encoder/video_encoder.hpp"

namespace tovrick::host {

// What one picture of the library gives the stream: nothing (skipped or invalid), a key
// picture (IDR or I) or a predicted one.
enum class PictureKind : std::uint8_t { none, key, predicted };
PictureKind openh264_picture_kind(int frame_type) noexcept;

// Lowest QP the rate control may use at a bitrate.
int openh264_min_qp(std::uint32_t kbps) noexcept;

// The encoding parameters over the library's defaults in `p`.
void fill_openh264_params(SEncParamExt& p, std::uint32_t width, std::uint32_t height, std::uint8_t fps,
                          std::uint32_t kbps) noexcept;

class OpenH264Encoder final : public VideoEncoder {
public:
    // Creates the library encoder; it is initialised on the first encode.
    static Result<std::unique_ptr<OpenH264Encoder>> create(std::uint32_t width, std::uint32_t height,
                                                           std::uint8_t fps, std::uint32_t kbps);
    ~OpenH264Encoder() override;
    OpenH264Encoder(const OpenH264Encoder&) = delete;
    OpenH264Encoder& operator=(const OpenH264Encoder&) = delete;

    const proto::EncoderInfo& info() const override { return info_; }
    void set_bitrate_kbps(std::uint32_t kbps) override;
    std::uint8_t ltr_slots() const override { return 0; }
    void set_ltr_control(std::uint32_t) override {}
    EncodeResult encode_memory(std::span<const std::uint8_t> bgra, bool force_key) override;
    bool takes_textures() const override { return false; }
    EncodeResult encode_texture(const GpuTexturePart&, bool) override;

    // The bitrate option calls made so far (option, bit/s), for tests.
    const std::vector<std::pair<int, int>>& bitrate_calls() const noexcept { return bitrate_calls_; }

private:
    OpenH264Encoder(ISVCEncoder* encoder, std::uint32_t width, std::uint32_t height, std::uint8_t fps,
                    std::uint32_t kbps);
    Result<void> initialise();

    ISVCEncoder* encoder_;
    std::uint32_t width_, height_;
    std::uint8_t fps_;
    std::uint32_t kbps_;
    proto::EncoderInfo info_;
    std::vector<std::uint8_t> y_, u_, v_;
    bool initialised_ = false;
    std::chrono::steady_clock::time_point created_;
    std::vector<std::uint8_t> output_;
    std::vector<std::pair<int, int>> bitrate_calls_;
};

}  // namespace tovrick::host
