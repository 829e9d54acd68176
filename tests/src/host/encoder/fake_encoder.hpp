/*
 * Implements the encoder interface with no codec behind it. Calls append their arguments to public
 * vectors in call order, so inputs[i] and forced[i] describe the same picture, and a test reads
 * them afterwards. Setting answer before encoding makes encode_memory return no picture or an
 * error instead of the default frame.
 */
#pragma once

// A video encoder that records what it is given and answers as told.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/encoder/video_encoder.hpp"

namespace tovrick::host::testing {

class FakeEncoder : public VideoEncoder {
public:
    FakeEncoder(std::uint32_t w, std::uint32_t h, bool hardware = false, std::uint8_t slots = 0)
        : info_{proto::Codec(proto::CodecValue::H264), hardware ? "Fake hardware" : "Fake", hardware, w, h, 0},
          slots_(slots) {}

    const proto::EncoderInfo& info() const override { return info_; }
    void set_bitrate_kbps(std::uint32_t kbps) override { bitrates.push_back(kbps); }
    std::uint8_t ltr_slots() const override { return slots_; }
    void set_ltr_control(std::uint32_t word) override { ltr_words.push_back(word); }
    EncodeResult encode_memory(std::span<const std::uint8_t> bgra, bool force_key) override {
        // This is the caller's address, useful for comparing buffers; the copy in inputs is what
        // stays readable after the call.
        last_input = bgra.data();
        inputs.emplace_back(bgra.begin(), bgra.end());
        forced.push_back(force_key);
        if (answer) return answer(force_key);
        // Without an answer the picture succeeds as 600 bytes of 0xAB, marked key exactly when a
        // key was forced, even for the first one.
        return std::optional<EncodedFrame>{EncodedFrame{std::vector<std::uint8_t>(600, 0xAB), force_key, std::nullopt}};
    }
    bool takes_textures() const override { return false; }
    EncodeResult encode_texture(const GpuTexturePart&, bool) override { return fail("no textures"); }

    proto::EncoderInfo info_;
    std::uint8_t slots_;
    std::function<EncodeResult(bool)> answer;
    const std::uint8_t* last_input = nullptr;
    std::vector<std::vector<std::uint8_t>> inputs;
    std::vector<bool> forced;
    std::vector<std::uint32_t> bitrates;
    std::vector<std::uint32_t> ltr_words;
};

}  // namespace tovrick::host::testing
