#include "host/capture/captured_frame.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tovrick::host {

void FramePool::offer(const FrameRef& frame) {
    if (frames_.size() < kCapacity) frames_.push_back(frame);
}

FrameRef FramePool::take_unshared() {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        if (!frames_[i]->held_alone()) continue;
        FrameRef frame = std::move(frames_[i]);
        if (i + 1 != frames_.size()) frames_[i] = std::move(frames_.back());
        frames_.pop_back();
        return frame;
    }
    return {};
}

void frame_not_unique(const char* what) {
    std::fprintf(stderr, "Bug: %s\n", what);
    std::abort();
}

FrameRef take_frame(FramePool& pool, std::uint32_t width, std::uint32_t height) {
    std::uint64_t previous_version = 0;
    return take_frame(pool, width, height, previous_version);
}

FrameRef take_frame(FramePool& pool, std::uint32_t width, std::uint32_t height, std::uint64_t& previous_version) {
    FrameRef frame = pool.take_unshared();
    previous_version = 0;
    if (!frame) {
        frame = FrameRef::make();
    } else {
        if (!frame->held_alone()) frame_not_unique("unique");
        if (frame->pixels) {
            frame->spare = std::move(*frame->pixels);
            frame->pixels.reset();
            if (frame->width == width && frame->height == height) previous_version = frame->source_version;
        }
    }
    frame->source_version = 0;
    frame->width = width;
    frame->height = height;
    frame->capture_time = std::chrono::steady_clock::now();
    return frame;
}

std::span<std::uint8_t> frame_pixels_mut(CapturedFrame& frame) {
    if (!frame.pixels) frame.pixels = std::exchange(frame.spare, {});
    frame.pixels->resize(std::size_t{frame.width} * frame.height * 4);
    return *frame.pixels;
}

Result<std::span<const std::uint8_t>> read_back_frame(const CapturedFrame& frame) {
    if (!frame.pixels) return fail("the frame has no pixels");
    return std::span<const std::uint8_t>(*frame.pixels);
}

}  // namespace tovrick::host
