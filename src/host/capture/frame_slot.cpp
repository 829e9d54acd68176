/*
 * Passes results from the capture thread to its consumers. publish_capture_result merges a result
 * into the state under the slot mutex, advances the condition word and wakes the waiters, who
 * compare the word with the one they last saw. The consumers' wishes go the other way, under a
 * mutex of their own.
 */
#include "host/capture/frame_slot.hpp"

#include <algorithm>

namespace tovrick::host {

namespace {

bool same_shape(const proto::CursorShape& a, const proto::CursorShape& b) {
    return a.width == b.width && a.height == b.height && a.hot_x == b.hot_x && a.hot_y == b.hot_y && a.rgba == b.rgba;
}

bool visibility_differs(CursorVisibilityCode stored, CursorVisibilityCode reported) {
    if (stored.code != reported.code) return true;
    // The detail counts only with the detailed code; otherwise a change in it is no news.
    return stored.code == kCursorDetailed && stored.detail != reported.detail;
}

}  // namespace

std::uint32_t FrameSlot::wait_for_publication(std::unique_lock<std::mutex>& lock, std::uint32_t seen,
                                              std::chrono::nanoseconds timeout) {
    // The predicate is tested before sleeping, so a publication made since `seen` was read returns
    // at once; after a timeout without one the word still equals `seen`.
    published.wait_for(lock, timeout, [&] { return condition != seen; });
    return condition;
}

std::uint8_t capture_fps(FrameSlot& slot) {
    std::lock_guard lock(slot.consumers_mutex);
    if (slot.consumers.empty()) return 30;
    std::uint8_t highest = 0;
    for (const auto& [id, entry] : slot.consumers) highest = std::max(highest, entry.fps);
    return std::max<std::uint8_t>(highest, 1);
}

bool any_consumer_draws_cursor(FrameSlot& slot) {
    std::lock_guard lock(slot.consumers_mutex);
    return std::ranges::any_of(slot.consumers, [](const auto& c) { return c.second.draw_cursor; });
}

void publish_capture_result(FrameSlot& slot, const CaptureResult& result) {
    if (result.empty()) return;
    {
        std::lock_guard lock(slot.mutex);
        SlotState& s = slot.state;
        bool changed = false;
        if (result.frame) {
            ++s.frame_seq;
            s.frame = result.frame;
            s.last_error.reset();
        }
        if (result.cursor_frame) {
            ++s.cursor_frame_seq;
            s.cursor_frame = result.cursor_frame;
            s.last_error.reset();
        }
        if (result.visibility.code != kCursorNothingNew && visibility_differs(s.cursor_visibility, result.visibility)) {
            s.cursor_visibility = result.visibility;
            changed = true;
        }
        if (result.cursor_on_display && *result.cursor_on_display != s.cursor_on_display) {
            s.cursor_on_display = *result.cursor_on_display;
            changed = true;
        }
        // A shape reported again with equal content keeps its generation, so encoders don't handle
        // it twice.
        if (result.cursor_image && !(s.shape && same_shape(*s.shape, *result.cursor_image))) {
            s.shape = result.cursor_image;
            ++s.shape_generation;
            changed = true;
        }
        if (changed) ++s.cursor_changes;
        ++slot.condition;
    }
    // Notified after the unlock, so a woken consumer needn't wait for this thread to release the
    // mutex.
    slot.published.notify_all();
}

}  // namespace tovrick::host
