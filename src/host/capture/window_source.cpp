/*
 * Turns a window's change notices into frames. An acquire waits for a notice, checks that the
 * window may still be shown, then copies its picture into a pool frame; when the picture's size
 * differs from the buffer's, it rebuilds the buffer and returns an empty result instead. The
 * pixels must have their buffer before the source is built, since later pictures are compared with
 * that size.
 */
#include "host/capture/window_source.hpp"

#include <algorithm>

#include "host/application/window_rules.hpp"

namespace tovrick::host {

namespace {

constexpr std::int64_t kMaxWindowSide = 16384;
constexpr std::int64_t kMaxWindowArea = 8192 * 4320;
// Notices waiting beyond this many are dropped: one picture serves them all.
constexpr std::uint32_t kNoticeCapacity = 2;

}  // namespace

// Both limits hold at once: 16384 x 2160 is exactly the largest area and passes, 16384 x 2161 does
// not. The 64-bit sides keep the product from overflowing.
bool window_size_allowed(platform::WindowExtent size) noexcept {
    const std::int64_t w = size.width, h = size.height;
    return w >= 1 && h >= 1 && w <= kMaxWindowSide && h <= kMaxWindowSide && w * h <= kMaxWindowArea;
}

// Keeps a reference to `windows`, which must outlive the source.
WindowSource::WindowSource(std::unique_ptr<platform::WindowPixels> pixels, std::shared_ptr<SharedWindow> window,
                           platform::WindowSystem& windows, platform::WindowExtent size)
    : pixels_(std::move(pixels)), window_(std::move(window)), windows_(windows), size_(size) {}

WindowSource::Shown WindowSource::window_shown() {
    if (!windows_.on_default_input_desktop() || window_->closed.load() || window_->failed.load())
        return Shown::unavailable;
    const auto facts = windows_.window_facts(window_->handle);
    if (!facts || !is_window_shareable(*facts, window_->process)) return Shown::unavailable;
    return facts->minimised ? Shown::minimised : Shown::available;
}

Result<std::uint32_t> WindowSource::take_notices(std::chrono::milliseconds timeout) {
    auto notices = pixels_->wait(timeout);
    if (!notices) return std::unexpected(notices.error());
    // A destroyed window is looked at once more, so that the acquire reports it.
    if (notices->closed) window_->closed.store(true);
    // The closing counts as a notice of its own, so a window that closes with 0 changes still
    // gives 1, and acquire goes on to window_shown, which sees the flag and makes it fail; 5
    // changes give 2.
    return std::min(kNoticeCapacity, notices->changes + (notices->closed ? 1u : 0u));
}

Result<CaptureResult> WindowSource::acquire(std::chrono::milliseconds timeout, FramePool& pool, bool) {
    auto notices = take_notices(timeout);
    if (!notices) return std::unexpected(notices.error());
    if (*notices == 0) {
        // A resize whose next picture never came: a fresh buffer brings one.
        if (rebuild_pending_) {
            // Cleared first, so one resize gets one such retry, not one at every timeout.
            rebuild_pending_ = false;
            if (auto rebuilt = pixels_->recreate(size_); !rebuilt) return std::unexpected(rebuilt.error());
        }
        return CaptureResult{};
    }
    switch (window_shown()) {
        case Shown::unavailable: return fail("window is unavailable");
        case Shown::minimised: return CaptureResult{};
        case Shown::available: break;
    }
    return picture(pool);
}

Result<CaptureResult> WindowSource::picture(FramePool& pool) {
    auto taken = pixels_->next_picture();
    if (!taken) return std::unexpected(taken.error());
    if (!*taken || (*taken)->width <= 0 || (*taken)->height <= 0) return CaptureResult{};
    const platform::WindowExtent size = **taken;
    if (size != size_) {
        if (!window_size_allowed(size)) return fail("invalid window dimensions");
        // The first picture of a new size is not delivered: the buffer is rebuilt for it.
        if (auto rebuilt = pixels_->recreate(size); !rebuilt) return std::unexpected(rebuilt.error());
        // Updated once the rebuild has succeeded, so the next picture of this size compares equal
        // and is delivered.
        size_ = size;
        rebuild_pending_ = true;
        return CaptureResult{};
    }
    FrameRef frame = take_frame(pool, static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height));
    // A failed copy returns before the frame is offered or `delivered` is set, so neither stands
    // for a picture that was not copied.
    if (auto copied = pixels_->copy_picture(frame_pixels_mut(*frame)); !copied) return std::unexpected(copied.error());
    pool.offer(frame);
    rebuild_pending_ = false;
    window_->delivered.store(true);
    CaptureResult result;
    result.frame = std::move(frame);
    return result;
}

Result<std::unique_ptr<CaptureSource>> open_window_source(WindowBackend& backend,
                                                          std::shared_ptr<SharedWindow> window) {
    platform::WindowSystem& windows = backend.window_system();
    if (!windows.on_default_input_desktop() || !is_window_shareable(windows, window->handle, window->process))
        return fail("window is unavailable");
    // The checks come first, so that no capture is opened for a window that may not be shown.
    auto pixels = backend.open_pixels(window->handle);
    if (!pixels) return std::unexpected(pixels.error());
    const platform::WindowExtent size = (*pixels)->initial_size();
    if (!window_size_allowed(size)) return fail("invalid window dimensions");
    if (auto buffer = (*pixels)->recreate(size); !buffer) return std::unexpected(buffer.error());
    return std::make_unique<WindowSource>(std::move(*pixels), std::move(window), windows, size);
}

}  // namespace tovrick::host
