/*
 * Runs one capture on the calling thread until the slot is told to stop or a shared window can't
 * be captured any more. Each round takes the rate from the consumers, sleeps until shortly before
 * the next picture is due, acquires from the source and publishes the result in the slot. A
 * display source that fails is closed and opened again, while a window gets one attempt. Clock,
 * backends, target and slot are held by reference or pointer and must outlive the run.
 */
#include <algorithm>
#include <optional>

#include "base/trace.hpp"
#include "host/capture/capture_registry.hpp"
#include "platform/thread_priority/thread_priority.hpp"

namespace tovrick::host {

namespace {

constexpr std::string_view kTarget = "tovrick_host::capture";
constexpr auto kAcquireTimeout = std::chrono::milliseconds(100);
constexpr auto kOpenRetry = std::chrono::milliseconds(250);
constexpr auto kReopenPause = std::chrono::milliseconds(50);

std::chrono::nanoseconds frame_interval(std::uint8_t fps) {
    // Rates 0 and 1 both give one second, which also avoids a division by zero; 60 gives
    // 16'666'666 ns.
    if (fps < 2) return std::chrono::seconds(1);
    return std::chrono::nanoseconds(1'000'000'000 / fps);
}

// The deadline of the next picture: it follows the pictures' own capture times, and when
// they come early it advances by the interval less 1/64 of it.
CaptureInstant next_deadline(std::optional<CaptureInstant> previous, CaptureInstant captured,
                             std::chrono::nanoseconds interval) {
    if (!previous) return captured + interval;
    // With an interval of 16 ms and a deadline of 100 ms, a picture from 90 ms gives 99.75 + 16 =
    // 115.75 ms and one from 105 ms gives 121 ms. So a deadline that runs ahead of steady pictures
    // draws back towards them by 0.25 ms a round.
    CaptureInstant early = *previous - interval / 64;
    if (early < CaptureInstant{}) early = *previous;
    return std::max(early, captured) + interval;
}

class CaptureLoop {
public:
    CaptureLoop(CaptureClock& clock, DisplayBackend& displays, WindowBackend* windows, const CaptureTarget& target,
                FrameSlot& slot)
        : clock_(clock), backend_(displays), windows_(windows), target_(target), slot_(slot) {}

    void run() {
        const trace::Field screen{"screen", screen_index()};
        trace::info(kTarget, "capture started", {screen});
        platform::raise_current_thread_priority();
        set_rate(capture_fps(slot_));
        if (target_.window) {
            if (!stopping() && open_window()) frame_loop();
        } else {
            while (!stopping() && open_source()) frame_loop();
        }
        trace::info(kTarget, "capture stopped", {screen});
        source_.reset();
        pool_.clear();
    }

private:
    bool stopping() const { return slot_.stopping.load(); }
    std::uint8_t screen_index() const { return target_.window ? 0 : target_.display; }

    void set_rate(std::uint8_t fps) {
        fps_ = fps;
        interval_ = frame_interval(fps);
    }

    Result<std::unique_ptr<CaptureSource>> open_once() {
        // Listed anew for each attempt, so a display that comes back is found by a later retry.
        auto outputs = backend_.list_outputs();
        if (!outputs) return std::unexpected(outputs.error());
        if (target_.display >= outputs->size())
            return fail("display " + std::to_string(target_.display) + " doesn't exist");
        return backend_.open_display((*outputs)[target_.display]);
    }

    // Opens the display's source, retrying every 250 ms; false when the slot stopped first.
    bool open_source() {
        for (std::uint64_t attempt = 0;; ++attempt) {
            set_rate(capture_fps(slot_));
            auto source = open_once();
            if (source) {
                source_ = std::move(*source);
                set_rate(capture_fps(slot_));
                return true;
            }
            // Warns on the first failure and then on every 20th attempt, about every 5 s.
            if (attempt == 0 || (attempt + 1) % 20 == 0)
                trace::warn(kTarget, "can't open capture: " + source.error().text(),
                            {{"screen", target_.display}});
            // Three failures, about 750 ms of pauses, stay hidden from the consumers; the next
            // published picture clears the error.
            if (attempt + 1 > 3) {
                std::lock_guard lock(slot_.mutex);
                slot_.state.last_error = source.error().text();
            }
            clock_.sleep_for(kOpenRetry);
            if (stopping()) return false;
        }
    }

    // A window capture starts once; when it can't, the session learns it from the window's
    // `failed` flag.
    bool open_window() {
        auto source = windows_ ? open_window_source(*windows_, target_.window)
                               : fail("window capture is not available on this host");
        if (!source) {
            trace::warn(kTarget, "can't capture the selected window: " + source.error().text());
            target_.window->failed.store(true);
            return false;
        }
        source_ = std::move(*source);
        set_rate(capture_fps(slot_));
        return true;
    }

    // A window capture that breaks ends; a display's is reopened after a pause.
    void end_source(const Error& error) {
        if (target_.window) {
            trace::warn(kTarget, "window capture interrupted: " + error.text());
            target_.window->failed.store(true);
            source_.reset();
            return;
        }
        trace::info(kTarget, "capture interrupted, reopening: " + error.text(), {{"screen", target_.display}});
        source_.reset();
        // The recycled frames carry versions of the closed source's pictures, which say nothing
        // about the new source's.
        pool_.clear();
        clock_.sleep_for(kReopenPause);
    }

    void wait_for_deadline() {
        if (!deadline_) return;
        // Wakes a quarter of the interval early, about 4 ms at 60 fps, so that acquire starts
        // before the picture is due.
        const CaptureInstant wake = *deadline_ - interval_ / 4;
        if (wake < CaptureInstant{}) return;
        if (wake > clock_.now()) clock_.sleep_until(wake);
    }

    bool wants_cursor_frame() {
        if (any_consumer_draws_cursor(slot_)) return true;
        std::lock_guard lock(slot_.mutex);
        // Drops the last picture with a drawn cursor, so that its frame can be used again once no
        // consumer holds it.
        slot_.state.cursor_frame.reset();
        return false;
    }

    // Runs until the slot stops (the source stays) or the source fails (it is ended).
    void frame_loop() {
        while (!stopping()) {
            if (const std::uint8_t fps = capture_fps(slot_); fps != fps_) {
                source_->set_fps(fps);
                set_rate(fps);
            }
            wait_for_deadline();
            const bool draw_cursor = wants_cursor_frame();
            // The timeout bounds a wait without news to 100 ms, after which the stop flag and the
            // rate are looked at again.
            auto result = source_->acquire(kAcquireTimeout, pool_, draw_cursor);
            if (!result) {
                end_source(result.error());
                return;
            }
            const FrameRef& picture = result->frame ? result->frame : result->cursor_frame;
            // Cursor news without a picture leaves the deadline as it was.
            if (picture) deadline_ = next_deadline(deadline_, picture->capture_time, interval_);
            publish_capture_result(slot_, *result);
        }
    }

    CaptureClock& clock_;
    DisplayBackend& backend_;
    WindowBackend* windows_;
    const CaptureTarget& target_;
    FrameSlot& slot_;
    std::unique_ptr<CaptureSource> source_;
    FramePool pool_;
    std::uint8_t fps_ = 30;
    std::chrono::nanoseconds interval_{};
    // Empty until the first picture, which is therefore acquired without waiting for a deadline.
    std::optional<CaptureInstant> deadline_;
};

}  // namespace

void run_capture(CaptureClock& clock, DisplayBackend& displays, WindowBackend* windows, const CaptureTarget& target,
                 FrameSlot& slot) {
    CaptureLoop(clock, displays, windows, target, slot).run();
}

}  // namespace tovrick::host
