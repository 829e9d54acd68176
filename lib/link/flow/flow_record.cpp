#include "link/flow/flow_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrick::link {

using namespace std::chrono_literals;

void windowed_min_push(WindowedMin& window, double value, SteadyTime now) {
    while (!window.empty() && window.back().first >= value) window.pop_back();
    window.emplace_back(value, now);
    while (window.size() > 1 && now - window.front().second > 10s) window.pop_front();
}

std::uint32_t rate_floor(std::uint32_t max_kbps) noexcept {
    return std::min(max_kbps, std::max<std::uint32_t>(300, max_kbps / 6));
}

void publish_rate(FlowRecord& r) noexcept {
    const double rounded = std::round(r.target_kbps);
    const auto v = static_cast<std::uint32_t>(
        std::clamp(rounded, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
    const std::uint64_t step = std::uint64_t{r.published_kbps} + r.published_kbps / 20;
    if (v < r.published_kbps || v >= step || v == r.max_kbps) r.published_kbps = v;
}

bool loss_hold_active(const FlowRecord& r, SteadyTime now) noexcept {
    return r.loss > 0.02 && r.loss_at && now - *r.loss_at < 3s;
}

std::uint64_t window_bytes(const FlowRecord& r) noexcept {
    const double rtt = r.rtt_window.empty() ? 150.0 : r.rtt_window.front().first + 50.0;
    const double bytes = rtt * r.target_kbps / 8.0;
    return static_cast<std::uint64_t>(std::clamp(bytes, 16384.0, 4194304.0));
}

bool window_full(const FlowRecord& r, std::uint64_t frame_bytes) noexcept {
    if (r.in_flight.empty()) return false;
    return r.in_flight.size() > 31 || r.bytes_in_flight + frame_bytes > window_bytes(r);
}

}  // namespace tovrick::link
