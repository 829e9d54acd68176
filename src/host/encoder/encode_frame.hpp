#pragma once

// How a captured frame reaches the stream's encoder: as a GPU texture when the encoder
// takes them, else as BGRA bytes: passed as they are at the encoder's size, cropped by
// one pixel, or scaled in horizontal bands on several threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/encoder/bgra_image.hpp"
#include "host/encoder/catmull_rom_resizer.hpp"
#include "host/encoder/gpu_texture_part.hpp"
#include "host/encoder/video_encoder.hpp"

namespace tovrick::host {

// One captured picture as `encode_frame` sees it.
struct FrameInput {
    BgraImage pixels;
    std::optional<GpuTexturePart> gpu;
};

// The encoder thread's encoder with what encoding it needs, reused frame after frame.
struct EncoderSlot {
    EncoderSlot();

    std::unique_ptr<VideoEncoder> encoder;
    bool texture_path = false;                // the encoder was created for GPU textures
    std::vector<CatmullRomResizer> resizers;  // one per scaling worker
    std::vector<std::uint8_t> buffer;         // scaled or cropped pixels; only grows
};

// `slot.encoder` must be set.
EncodeResult encode_frame(EncoderSlot& slot, const FrameInput& frame, bool force_key);

// How a picture of `height` rows is cut for `resizers` workers.
struct BandPlan {
    std::uint32_t bands = 1;         // at most one per 128 rows, at least 1
    std::uint32_t rows_per_band = 0;
};
BandPlan plan_bands(std::size_t resizers, std::uint32_t height) noexcept;

// Scaling workers for n logical processors: 1 up to 1, n / 2 below 8, else 4.
std::uint32_t scaling_workers_for(unsigned processors) noexcept;
// The same for this machine, computed once.
std::uint32_t scaling_worker_count();

}  // namespace tovrick::host
