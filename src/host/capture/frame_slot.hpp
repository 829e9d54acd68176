#pragma once

// The meeting point of one capture: its newest pictures and cursor news, the condition
// that wakes the consumers, and the consumers with the rates they ask for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/capture/capture_source.hpp"

namespace tovrick::host {

// Two joins with equal keys share one capture: a display {index, 0} or a window {0, handle}.
struct CaptureKey {
    std::uint8_t display = 0;
    std::uint64_t window = 0;
    auto operator<=>(const CaptureKey&) const = default;
};

// The fields behind the slot mutex.
struct SlotState {
    // The error of the latest failed opening, from the fourth consecutive failure on.
    std::optional<std::string> last_error;
    CursorVisibilityCode cursor_visibility{kCursorHidden, 0};
    std::uint64_t cursor_changes = 0;
    std::uint64_t shape_generation = 0;
    SharedCursorShape shape;
    bool cursor_on_display = true;
    std::uint64_t frame_seq = 0;
    FrameRef frame;
    std::uint64_t cursor_frame_seq = 0;
    FrameRef cursor_frame;
};

struct ConsumerEntry {
    bool draw_cursor = false;
    std::uint8_t fps = 0;
};

class FrameSlot {
public:
    explicit FrameSlot(CaptureKey k) : key(k) {}
    FrameSlot(const FrameSlot&) = delete;
    FrameSlot& operator=(const FrameSlot&) = delete;

    const CaptureKey key;

    std::mutex mutex;
    SlotState state;           // guarded by mutex
    std::uint32_t condition = 0;  // guarded by mutex; advanced by every publication
    std::condition_variable published;

    std::mutex consumers_mutex;
    std::map<std::uint64_t, ConsumerEntry> consumers;  // guarded by consumers_mutex

    std::atomic<bool> stopping{false};

    // Waits with `lock` (on `mutex`) released until the condition word differs from
    // `seen` or the timeout passes; returns the word.
    std::uint32_t wait_for_publication(std::unique_lock<std::mutex>& lock, std::uint32_t seen,
                                       std::chrono::nanoseconds timeout);
};

// The highest rate the consumers ask for, at least 1; 30 without consumers.
std::uint8_t capture_fps(FrameSlot& slot);

// Whether any consumer wants the cursor drawn into the picture.
bool any_consumer_draws_cursor(FrameSlot& slot);

// Stores what a capture source reported and wakes every waiting consumer; nothing when
// the result is empty.
void publish_capture_result(FrameSlot& slot, const CaptureResult& result);

}  // namespace tovrick::host
