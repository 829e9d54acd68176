#include "link/controller/session_stats.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tovrick::link {

void compute_window(SessionStats& s, std::optional<Clock::time_point>& window_start, Clock::time_point now) {
    const auto previous = std::exchange(window_start, now);
    if (!previous) return;
    const auto span = std::max(now - *previous, Clock::duration::zero());
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - whole);
    const float elapsed =
        std::max(static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f, 0.001f);

    // The busiest stream counts: streams show views side by side, not one picture.
    const std::uint32_t busiest = *std::max_element(s.video_packets.begin(), s.video_packets.end());
    s.fps = static_cast<float>(busiest) / elapsed;
    s.kbps = static_cast<float>(s.media_bytes) * 8.0f / 1000.0f / elapsed;

    const std::uint32_t reported = s.report_frames;
    const std::uint32_t stalled = s.report_stalled + s.completed_frames;
    const std::uint32_t base = std::max(reported, stalled);
    const float value = base > 0 ? 100.0f * static_cast<float>(stalled) / static_cast<float>(base) : 0.0f;
    s.stall_pct = 0.5f * s.stall_pct + 0.5f * value;
    if (s.stall_pct < 0.05f) s.stall_pct = 0;

    s.video_packets = {};
    s.media_bytes = 0;
    s.report_frames = 0;
    s.report_stalled = 0;
    s.completed_frames = 0;
}

event::Stats stats_event(const SessionStats& s, bool direct) {
    return event::Stats{s.fps,   s.kbps,   s.rtt_ms, s.jitter_ms, s.stall_pct,
                        s.width, s.height, s.video_packet_count,  direct};
}

void add_report(SessionStats& s, std::uint32_t frames, std::uint32_t stalled) {
    s.report_frames += frames;
    s.report_stalled += stalled;
}

}  // namespace tovrick::link
