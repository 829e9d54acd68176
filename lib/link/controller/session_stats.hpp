#pragma once

// One session's statistics: the reader counts what arrives, the heartbeat turns the
// counts into the rates of each second and the stall percentage for the console.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "link/clock/clock.hpp"
#include "link/console/session_event.hpp"

namespace tovrick::link {

struct SessionStats {
    std::optional<float> rtt_ms;       // smoothed
    std::optional<float> last_rtt_ms;  // the previous sample
    std::optional<float> jitter_ms;
    Clock::time_point last_heard{};
    std::array<std::uint32_t, 4> video_packets{};  // by stream, this window
    std::uint64_t media_bytes = 0;                 // video and audio, this window
    std::uint64_t video_packet_count = 0;          // since the session started
    float fps = 0;
    float kbps = 0;
    std::uint32_t report_frames = 0;
    std::uint32_t report_stalled = 0;
    std::uint32_t completed_frames = 0;
    float stall_pct = 0;
    std::uint16_t width = 0;  // of video stream 0
    std::uint16_t height = 0;
};

// The record with the one lock its reader and writer share.
struct SharedStats {
    explicit SharedStats(Clock::time_point now) { stats.last_heard = now; }
    template <class F>
    decltype(auto) with(F&& f) {
        const std::lock_guard lock(mutex);
        return std::forward<F>(f)(stats);
    }
    std::mutex mutex;
    SessionStats stats;
};

// The heartbeat's tick: the rates of the window that ends now, in 32-bit floats, and
// the window's counters back to zero. The first tick only starts the window.
void compute_window(SessionStats& stats, std::optional<Clock::time_point>& window_start, Clock::time_point now);

event::Stats stats_event(const SessionStats& stats, bool direct);

// One video report of a stream: its frames and the stalled ones among them.
void add_report(SessionStats& stats, std::uint32_t frames, std::uint32_t stalled);

}  // namespace tovrick::link
