#include "link/flow/flow_ops.hpp"

#include <cmath>

#include "base/trace.hpp"

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "tovrick_link::refs";

bool holds(const LtrSlot& slot) { return slot.state == LtrSlotState::holds; }

// The newest held frame not newer than `decoded`; the later slot on equal frames.
std::optional<std::size_t> recovery_slot(const FlowRecord& r, std::uint32_t decoded) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < r.ltr_slots.size(); ++i) {
        const LtrSlot& slot = r.ltr_slots[i];
        if (!holds(slot) || frame_newer(slot.frame, decoded)) continue;
        if (!best || !frame_newer(r.ltr_slots[*best].frame, slot.frame)) best = i;
    }
    return best;
}

LtrControl mark(std::size_t slot) { return LtrControl{.mark = true, .mark_slot = static_cast<std::uint8_t>(slot)}; }

void count_frame(FlowRecord& r, std::uint64_t size, SteadyTime now) {
    if (r.in_flight.empty()) r.last_acked = r.frame_counter;
    r.frame_counter += 1;
    r.in_flight.push_back({now, size, r.bytes_sent, r.frame_counter});
    r.bytes_in_flight += size;
    r.bytes_sent += size;
    const double packets = std::max(1.0, std::ceil(static_cast<double>(size) / 1200.0));
    r.packets_per_frame = std::max(1.0, 0.9 * r.packets_per_frame + 0.1 * packets);
}

bool recovery_valid(const FlowRecord& r, std::size_t slot, const std::optional<LtrReport>& report) {
    return slot < r.ltr_slots.size() && r.ltr_slots[slot].state != LtrSlotState::empty && report && slot < 16 &&
           report->used == (1u << slot);
}

bool recovery_on_its_way(const FlowRecord& r, std::uint32_t decoded, SteadyTime now) {
    const Recovery& rec = r.recovery;
    if (rec.kind == RecoveryKind::none || !frame_newer(rec.frame, decoded)) return false;
    if (rec.kind == RecoveryKind::ltr && frame_newer(rec.ltr_frame, decoded)) return false;
    const double wait_s = std::max(0.3, (2.0 * r.srtt_ms + 100.0) / 1000.0);
    return now - rec.at < std::chrono::duration<double>(wait_s);
}

bool start_recovery(FlowRecord& r, std::uint32_t decoded) {
    r.recovery_pending = true;
    r.lost_after = decoded;
    std::erase_if(r.in_flight, [decoded](const InFlightFrame& f) { return frame_newer(f.frame, decoded); });
    r.bytes_in_flight = 0;
    for (const InFlightFrame& f : r.in_flight) r.bytes_in_flight += f.size;
    return true;
}

}  // namespace

LtrControl decide_ltr(FlowRecord& r, std::size_t n, SteadyTime now) {
    if (n != r.ltr_slots.size()) {
        r.ltr_slots.assign(n, LtrSlot{});
        r.last_mark_at.reset();
    }
    if (r.recovery_pending) {
        if (!r.ltr_disabled && n > 0) {
            if (const auto slot = recovery_slot(r, r.lost_after))
                return LtrControl{.use = true, .use_slot = static_cast<std::uint8_t>(*slot)};
        }
        return LtrControl{.keyframe = true};
    }
    if (n == 0 || r.ltr_disabled) return {};
    for (std::size_t i = 0; i < n; ++i)
        if (!holds(r.ltr_slots[i])) return mark(i);

    if (r.last_mark_at && now - *r.last_mark_at < 250ms) return {};
    if (!r.highest_acked) return {};
    std::size_t newest = 0;
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (frame_newer(r.ltr_slots[i].frame, r.ltr_slots[newest].frame)) newest = i;
        if (frame_newer(r.ltr_slots[oldest].frame, r.ltr_slots[i].frame)) oldest = i;
    }
    if (frame_newer(r.ltr_slots[newest].frame, *r.highest_acked)) return {};
    return mark(oldest);
}

FrameRef register_frame(FlowRecord& r, std::uint64_t size, bool keyframe, const LtrControl& control,
                        const std::optional<LtrReport>& report, SteadyTime now) {
    count_frame(r, size, now);
    const std::uint32_t f = r.frame_counter;
    FrameRef ref{.frame = f};
    bool referenced = false;

    if (keyframe) {
        for (LtrSlot& slot : r.ltr_slots) slot.state = LtrSlotState::empty;
        r.recovery_pending = false;
        r.loss_debounce = LossDebounce{};
        r.recovery = Recovery{RecoveryKind::keyframe, 0, now, f};
        referenced = true;
    } else if (control.use) {
        const std::size_t s = control.use_slot;
        if (recovery_valid(r, s, report)) {
            for (std::size_t i = 0; i < r.ltr_slots.size(); ++i)
                if (i != s && r.ltr_slots[i].state != LtrSlotState::empty) r.ltr_slots[i].state = LtrSlotState::stale;
            r.recovery_pending = false;
            r.recovery = Recovery{RecoveryKind::ltr, r.ltr_slots[s].frame, now, f};
            ref.has_ref = 1;
            ref.ref_frame = r.ltr_slots[s].frame;
            ref.ltr_recovery = true;
            referenced = true;
        } else {
            trace::warn(kTarget, "the encoder didn't recover from the long-term reference frame, using keyframes",
                        {{"report", report ? report->text() : std::string("none")}, {"slot", s}});
            r.ltr_disabled = true;
        }
    }
    if (!referenced && r.prev_frame) {
        ref.has_ref = 1;
        ref.ref_frame = *r.prev_frame;
    }
    if (report && report->marked && *report->marked < r.ltr_slots.size())
        r.ltr_slots[*report->marked] = LtrSlot{f, LtrSlotState::holds};
    if (control.mark) r.last_mark_at = now;
    r.prev_frame = f;
    return ref;
}

bool apply_frame_lost(FlowRecord& r, std::uint32_t decoded, SteadyTime now) {
    if (recovery_on_its_way(r, decoded, now)) return false;
    if (!r.ltr_disabled && recovery_slot(r, decoded)) return start_recovery(r, decoded);

    LossDebounce& d = r.loss_debounce;
    if (!d.at || d.frame != decoded || now - *d.at >= 5s) {
        d = LossDebounce{decoded, now};
        return false;
    }
    if (now - *d.at < 50ms) return false;
    d = LossDebounce{};
    return start_recovery(r, decoded);
}

}  // namespace tovrick::link
