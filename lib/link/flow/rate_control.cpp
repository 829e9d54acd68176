#include "link/flow/flow_ops.hpp"

#include <algorithm>
#include <cmath>

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kArrivalSpanUs = 1'000'000;

double ms_between(SteadyTime from, SteadyTime to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::int64_t us_between(const Arrival& a, const Arrival& b) {
    return static_cast<std::int64_t>(b.arrived_us - a.arrived_us);
}

void record_arrival(FlowRecord& r, std::uint64_t arrived_us, std::uint64_t bytes_before, double queuing) {
    if (!r.arrivals.empty() && static_cast<std::int64_t>(arrived_us - r.arrivals.back().arrived_us) > kArrivalSpanUs)
        r.arrivals.clear();
    r.arrivals.push_back({arrived_us, bytes_before, queuing});
    while (us_between(r.arrivals.front(), r.arrivals.back()) > kArrivalSpanUs) r.arrivals.pop_front();
}

struct RateSample {
    double queue_ms;                // L: smallest queuing delay of the 3 newest arrivals
    std::optional<double> measured; // bottleneck rate while the queue stayed filled
    std::int64_t span_us;           // S
    double received_kbps;           // R
};

RateSample sample_rates(const FlowRecord& r) {
    const auto& a = r.arrivals;
    const std::size_t n = a.size();
    RateSample s{};
    s.queue_ms = std::min({a[n - 1].queuing_ms, a[n - 2].queuing_ms, a[n - 3].queuing_ms});

    std::int64_t bytes = 0;
    std::int64_t gaps = 0;
    for (std::size_t i = n - std::min<std::size_t>(n, 4); i + 1 < n; ++i) {
        const std::int64_t g = us_between(a[i], a[i + 1]);
        if (a[i + 1].queuing_ms * 1000.0 >= static_cast<double>(g)) {
            bytes += static_cast<std::int64_t>(a[i + 1].bytes_before - a[i].bytes_before);
            gaps += g;
        }
    }
    if (bytes > 0 && gaps > 0) s.measured = static_cast<double>(bytes) * 8000.0 / static_cast<double>(gaps);

    s.span_us = us_between(a.front(), a.back());
    s.received_kbps = s.span_us < 100000 ? 1000.0
                                         : static_cast<double>(a.back().bytes_before - a.front().bytes_before) * 8000.0 /
                                               static_cast<double>(s.span_us);
    return s;
}

void on_overuse(FlowRecord& r, const RateSample& s, double delay, bool holding, SteadyTime hold_end,
                SteadyTime now) {
    r.last_increase.reset();
    if (holding) return;
    if (r.overusing) {
        if (s.queue_ms < 0.8 * r.delay_at_decrease) {
            r.delay_at_decrease = s.queue_ms;
            r.hold_until = hold_end;
            return;
        }
        if (s.queue_ms <= 1.1 * r.delay_at_decrease && r.decreases >= 2) {
            // The delay baseline is stale: start it again from this sample.
            r.overusing = false;
            r.hold_until.reset();
            r.delay_window.clear();
            r.delay_window.emplace_back(delay, now);
            r.arrivals.clear();
            return;
        }
    }
    const double floor = rate_floor(r.max_kbps);
    if (s.measured) {
        r.target_kbps = std::max(floor, std::min(0.9 * r.target_kbps, 0.85 * *s.measured));
        r.measured_kbps = s.measured;
    } else {
        r.target_kbps = std::max(floor, 0.8 * r.target_kbps);
    }
    r.decreases = r.overusing ? r.decreases + 1 : 1;
    r.overusing = true;
    r.delay_at_decrease = s.queue_ms;
    r.hold_until = hold_end;
    publish_rate(r);
}

void on_underuse(FlowRecord& r, const RateSample& s, bool holding, SteadyTime now) {
    r.overusing = false;
    if (holding) {
        r.last_increase.reset();
        return;
    }
    const double dt =
        r.last_increase ? std::min(0.2, std::chrono::duration<double>(now - *r.last_increase).count()) : 0.0;
    r.last_increase = now;
    if (s.span_us >= 100000 && s.received_kbps >= 0.5 * r.target_kbps && !loss_hold_active(r, now)) {
        const double k = r.measured_kbps && r.target_kbps >= 0.9 * *r.measured_kbps ? 0.04 : 0.15;
        r.target_kbps = std::min<double>(r.max_kbps, 100.0 * dt + r.target_kbps * (1.0 + k * dt));
        if (r.measured_kbps && r.target_kbps > 1.2 * *r.measured_kbps) r.measured_kbps.reset();
    }
    publish_rate(r);
}

}  // namespace

void apply_ack_timing(FlowRecord& r, std::uint32_t f, std::uint64_t arrived_us, SteadyTime now) {
    if (!frame_newer(f, r.last_acked) || frame_newer(f, r.frame_counter)) return;
    r.last_acked = f;
    if (!r.highest_acked || frame_newer(f, *r.highest_acked)) r.highest_acked = f;

    std::optional<InFlightFrame> acked;
    while (!r.in_flight.empty() && !frame_newer(r.in_flight.front().frame, f)) {
        r.bytes_in_flight -= r.in_flight.front().size;
        if (r.in_flight.front().frame == f) acked = r.in_flight.front();
        r.in_flight.pop_front();
    }
    if (!acked) return;
    if (r.ignore_acks_through) {
        if (!frame_newer(f, *r.ignore_acks_through)) return;
        r.ignore_acks_through.reset();
    }

    const double rtt = ms_between(acked->sent, now);
    r.srtt_ms = r.srtt_ms == 0 ? rtt : 0.125 * rtt + 0.875 * r.srtt_ms;
    windowed_min_push(r.rtt_window, rtt, now);

    const double delay = static_cast<double>(arrived_us) / 1000.0 - ms_between(r.start, acked->sent);
    windowed_min_push(r.delay_window, delay, now);
    const double queuing = delay - r.delay_window.front().first;
    record_arrival(r, arrived_us, acked->bytes_before, queuing);
    if (r.arrivals.size() < 3) return;

    const RateSample s = sample_rates(r);
    const double hold_s = std::clamp((r.srtt_ms + s.queue_ms) / 1000.0, 0.1, 1.0);
    const SteadyTime hold_end = now + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(hold_s));
    const bool holding = r.hold_until && now < *r.hold_until;
    const bool exceeded = std::exchange(r.window_exceeded, false);

    if (s.queue_ms > 30 || (s.queue_ms > 10 && exceeded)) {
        on_overuse(r, s, delay, holding, hold_end, now);
    } else if (s.queue_ms < 10) {
        on_underuse(r, s, holding, now);
    } else {
        r.last_increase.reset();
        publish_rate(r);
    }
}

void apply_loss_report(FlowRecord& r, std::uint32_t frames, std::uint32_t stalled, SteadyTime now) {
    if (frames == 0 || stalled > frames) return;
    LossReport prev = r.prev_report;
    if (!prev.at || now - *prev.at >= 1s) prev = LossReport{};
    r.prev_report = LossReport{now, frames, stalled};

    const std::uint64_t all = std::uint64_t{prev.frames} + frames;
    if (all >= 20) {
        const double p = static_cast<double>(std::uint64_t{prev.stalled} + stalled) / static_cast<double>(all);
        r.loss = 1.0 - std::pow(1.0 - p, 1.0 / r.packets_per_frame);
        r.loss_at = now;
    }
    if (r.loss > 0.1 && (!r.last_loss_cut || now - *r.last_loss_cut >= 1s)) {
        r.last_loss_cut = now;
        r.last_increase.reset();
        r.target_kbps = std::max<double>(rate_floor(r.max_kbps), r.target_kbps * (1.0 - std::min(r.loss, 1.0) / 2.0));
        publish_rate(r);
    }
}

void apply_reset_windows(FlowRecord& r, bool full) {
    r.rtt_window.clear();
    r.delay_window.clear();
    r.arrivals.clear();
    r.ignore_acks_through = r.frame_counter;
    r.prev_report.at.reset();
    r.packets_per_frame = 1.0;
    if (full) {
        r.in_flight.clear();
        r.bytes_in_flight = 0;
        r.last_acked = r.frame_counter;
    }
}

}  // namespace tovrick::link
