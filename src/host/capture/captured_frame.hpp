#pragma once

// One captured picture, BGRA with packed rows, shared by the capture thread, its pool,
// the frame slot and the encoder threads; and the pool that recycles frames.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "host/capture/shared_ref.hpp"

namespace tovrick::host {

using CaptureInstant = std::chrono::steady_clock::time_point;

struct CapturedFrame : RefCounted {
    CaptureInstant capture_time{};
    // Set at most once per use of the frame: width x height x 4 bytes. Written by the
    // capture thread before the frame is published, read by anyone afterwards.
    std::optional<std::vector<std::uint8_t>> pixels;
    // Kept so that the next use of this frame reuses the allocation.
    std::mutex spare_mutex;
    std::vector<std::uint8_t> spare;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Which picture of its source the pixels show, 0 when unknown: a source that reuses
    // the frame copies only what changed since.
    std::uint64_t source_version = 0;
};

using FrameRef = Ref<CapturedFrame>;

// The capture thread's recycled frames; a frame only the pool holds may be handed out
// again.
class FramePool {
public:
    static constexpr std::size_t kCapacity = 6;

    // Keeps the frame for reuse when the pool has room.
    void offer(const FrameRef& frame);
    void clear() noexcept { frames_.clear(); }
    std::size_t size() const noexcept { return frames_.size(); }

    // Removes and returns the first frame held by nobody but the pool, or nothing.
    FrameRef take_unshared();

private:
    std::vector<FrameRef> frames_;
};

// A frame for a W x H picture that the caller holds alone: recycled from the pool when
// one is free, with its old pixels moved to the spare buffer; capture time is now.
FrameRef take_frame(FramePool& pool, std::uint32_t width, std::uint32_t height);
// The same, telling the source version of the recycled frame (0 for a new one): its
// bytes survive in the buffer that frame_pixels_mut hands out when the size is unchanged.
FrameRef take_frame(FramePool& pool, std::uint32_t width, std::uint32_t height, std::uint64_t& previous_version);

// The writable pixels of a frame held alone, exactly width x height x 4 bytes.
std::span<std::uint8_t> frame_pixels_mut(CapturedFrame& frame);

// The frame's BGRA bytes; "the frame has no pixels" when they were never filled.
Result<std::span<const std::uint8_t>> read_back_frame(const CapturedFrame& frame);

// Stops the program: a frame that must be held alone is not.
[[noreturn]] void frame_not_unique(const char* what);

}  // namespace tovrick::host
