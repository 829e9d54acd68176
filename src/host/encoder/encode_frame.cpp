#include "host/encoder/encode_frame.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/thread_priority/thread_priority.hpp"

namespace tovrick::host {
namespace {

// Copies `height` rows of `width` pixels, dropping whatever lies right of them.
void copy_rows(const BgraImage& src, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
    const std::size_t row = std::size_t{width} * 4;
    if (out.size() < row * height) out.resize(row * height);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(out.data() + y * row, src.bytes.data() + y * src.stride, row);
}

Result<void> scale_band(CatmullRomResizer& resizer, std::uint32_t band, std::uint32_t rows_per_band,
                        const BgraImage& src, std::uint32_t width, std::uint32_t height,
                        std::span<std::uint8_t> dst) {
    auto ok = resizer.resize_rows(src, width, height, band * rows_per_band, dst);
    if (!ok) return fail("scaling failed", ok.error());
    return {};
}

Result<void> scale(EncoderSlot& slot, const BgraImage& src, std::uint32_t width, std::uint32_t height) {
    const std::size_t bytes = std::size_t{width} * height * 4;
    if (slot.buffer.size() < bytes) slot.buffer.resize(bytes);
    const BandPlan plan = plan_bands(slot.resizers.size(), height);
    const std::size_t chunk = std::size_t{width} * plan.rows_per_band * 4;
    const std::span<std::uint8_t> out(slot.buffer.data(), bytes);
    const auto band_bytes = [&](std::uint32_t i) { return out.subspan(i * chunk, std::min(chunk, bytes - i * chunk)); };
    const auto runs = static_cast<std::uint32_t>(std::min<std::size_t>((bytes + chunk - 1) / chunk, plan.bands));

    struct Worker {
        std::thread thread;
        std::optional<Result<void>> result;  // empty when the worker died
    };
    std::vector<Worker> workers(runs > 0 ? runs - 1 : 0);
    for (std::uint32_t i = 1; i < runs; ++i) {
        Worker& w = workers[i - 1];
        w.thread = std::thread([&, i] {
            platform::raise_current_thread_priority();
            try {
                w.result = scale_band(slot.resizers[i], i, plan.rows_per_band, src, width, height, band_bytes(i));
            } catch (...) {
                w.result.reset();
            }
        });
    }
    Result<void> first = scale_band(slot.resizers[0], 0, plan.rows_per_band, src, width, height, band_bytes(0));
    std::optional<Error> worker_error;
    for (Worker& w : workers) {
        w.thread.join();
        if (worker_error) continue;
        if (!w.result) worker_error = Error{"a scaling thread panicked"};
        else if (!*w.result) worker_error = w.result->error();
    }
    if (worker_error) return std::unexpected(*worker_error);
    return first;
}

}  // namespace

EncoderSlot::EncoderSlot() : resizers(scaling_worker_count()) {}

BandPlan plan_bands(std::size_t resizers, std::uint32_t height) noexcept {
    const auto bands = static_cast<std::uint32_t>(std::max<std::size_t>(1, std::min<std::size_t>(resizers, height / 128)));
    return BandPlan{bands, (height + bands - 1) / bands};
}

std::uint32_t scaling_workers_for(unsigned processors) noexcept {
    if (processors <= 1) return 1;
    if (processors < 8) return processors / 2;
    return 4;
}

std::uint32_t scaling_worker_count() {
    static const std::uint32_t count = scaling_workers_for(std::thread::hardware_concurrency());
    return count;
}

EncodeResult encode_frame(EncoderSlot& slot, const FrameInput& frame, bool force_key) {
    VideoEncoder& encoder = *slot.encoder;
    if (slot.texture_path && frame.gpu) return encoder.encode_texture(*frame.gpu, force_key);

    const BgraImage& src = frame.pixels;
    if (auto ok = check_bgra_image(src); !ok) return fail("invalid source image", ok.error());
    const std::uint32_t w = encoder.info().width, h = encoder.info().height;
    const std::size_t bytes = std::size_t{w} * h * 4;
    const bool near_size = w <= src.width && src.width <= w + 1 && h <= src.height && src.height <= h + 1;
    if (near_size && src.width == w && src.stride == std::size_t{w} * 4)
        return encoder.encode_memory(src.bytes.first(bytes), force_key);
    if (near_size) {
        copy_rows(src, w, h, slot.buffer);
    } else if (auto ok = scale(slot, src, w, h); !ok) {
        return std::unexpected(ok.error());
    }
    return encoder.encode_memory(std::span(slot.buffer).first(bytes), force_key);
}

}  // namespace tovrick::host
