/*
 * Plays the part of real displays for the capture thread. The backend lists small outputs and
 * opens sources that all write to its one log; each acquire notes the clock's time and the draw
 * flag, then fails on request or returns pictures filled with a counter. Sources keep references
 * to the clock and the log, so both the clock and the backend must outlive them.
 */
#pragma once

// A display backend whose sources paint a counter into each picture and record when
// they were asked, so that tests see the capture thread's pacing and reopening.

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/capture/capture_clock.hpp"
#include "host/capture/capture_source.hpp"

namespace tovrick::host::testing {

// The mutex guards the two vectors, which gain one entry each per acquire and so match by index.
// The atomics are used without it.
struct SyntheticLog {
    std::mutex mutex;
    std::vector<CaptureInstant> acquires;
    std::vector<bool> draw_flags;
    std::atomic<int> opens{0};
    std::atomic<int> fail_acquires{0};  // the next n acquires fail
};

class SyntheticSource final : public CaptureSource {
public:
    SyntheticSource(CaptureClock& clock, SyntheticLog& log) : clock_(clock), log_(log) {}

    // Ignores the timeout and returns at once, so the pacing seen in the log comes from the
    // caller. The entry is made before the failure check, so failed acquires are logged too.
    Result<CaptureResult> acquire(std::chrono::milliseconds, FramePool& pool, bool draw_cursor) override {
        const CaptureInstant now = clock_.now();
        {
            std::lock_guard lock(log_.mutex);
            log_.acquires.push_back(now);
            log_.draw_flags.push_back(draw_cursor);
        }
        if (log_.fail_acquires.load() > 0) {
            log_.fail_acquires.fetch_sub(1);
            return fail("the synthetic display went away");
        }
        CaptureResult result;
        result.frame = picture(pool, now);
        // The second picture raises the counter again: a source's first acquire with the cursor
        // gives bytes of 1 and 2.
        if (draw_cursor) result.cursor_frame = picture(pool, now);
        return result;
    }

private:
    FrameRef picture(FramePool& pool, CaptureInstant now) {
        FrameRef frame = take_frame(pool, 4, 2);
        frame->capture_time = now;
        auto pixels = frame_pixels_mut(*frame);
        std::memset(pixels.data(), static_cast<int>(++count_), pixels.size());
        // Offered while still referenced, so the pool can reuse the frame only after the consumers
        // have let it go.
        pool.offer(frame);
        return frame;
    }

    CaptureClock& clock_;
    SyntheticLog& log_;
    std::uint8_t count_ = 0;
};

class SyntheticDisplays final : public DisplayBackend {
public:
    SyntheticDisplays(CaptureClock& clock, std::size_t count) : clock_(clock), count_(count) {}

    Result<std::vector<DisplayOutput>> list_outputs() override {
        std::vector<DisplayOutput> outputs;
        // Outputs stand side by side, 4 pixels wide, at x = 0, 4, 8 and so on; the first is the
        // primary one.
        for (std::size_t i = 0; i < count_; ++i)
            outputs.push_back({"SYN" + std::to_string(i), static_cast<std::int32_t>(i * 4), 0, 4, 2, i == 0});
        return outputs;
    }

    Result<std::unique_ptr<CaptureSource>> open_display(const DisplayOutput&) override {
        log.opens.fetch_add(1);
        return std::make_unique<SyntheticSource>(clock_, log);
    }

    SyntheticLog log;

private:
    CaptureClock& clock_;
    std::size_t count_;
};

}  // namespace tovrick::host::testing
