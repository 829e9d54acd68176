#include "link/flow/flow_state.hpp"

#include "link/flow/flow_ops.hpp"

namespace tovrick::link {

using namespace std::chrono_literals;

FlowState::FlowState(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) { r_.start = clock_->now(); }

void FlowState::changed() {
    ++r_.version;
    cond_.notify_all();
}

void FlowState::set_rate_limit(std::uint32_t kbps, bool adaptive) {
    const std::lock_guard lock(mutex_);
    if (kbps != r_.max_kbps) {
        r_.target_kbps = kbps;
        r_.max_kbps = kbps;
        r_.published_kbps = kbps;
        r_.overusing = false;
        r_.measured_kbps.reset();
        r_.last_increase.reset();
        r_.hold_until.reset();
        r_.last_loss_cut.reset();
        r_.loss_at.reset();
    }
    r_.adaptive = adaptive;
    changed();
}

std::uint32_t FlowState::rate_for_encoder() const {
    const std::lock_guard lock(mutex_);
    return r_.adaptive ? r_.published_kbps : r_.max_kbps;
}

LtrControl FlowState::decide_ltr_control(std::size_t slot_count) {
    const std::lock_guard lock(mutex_);
    return decide_ltr(r_, slot_count, clock_->now());
}

FrameRef FlowState::ltr_feedback(std::uint64_t size, bool keyframe, const LtrControl& control,
                                 const std::optional<LtrReport>& report) {
    const std::lock_guard lock(mutex_);
    return register_frame(r_, size, keyframe, control, report, clock_->now());
}

bool FlowState::recovery_pending() const {
    const std::lock_guard lock(mutex_);
    return r_.recovery_pending;
}

void FlowState::forget_frame(std::uint32_t frame) {
    const std::lock_guard lock(mutex_);
    for (auto it = r_.in_flight.begin(); it != r_.in_flight.end(); ++it) {
        if (it->frame != frame) continue;
        r_.bytes_in_flight -= it->size;
        r_.bytes_sent -= it->size;
        r_.in_flight.erase(it);
        break;
    }
    changed();
}

bool FlowState::window_full(std::uint64_t frame_bytes) const {
    const std::lock_guard lock(mutex_);
    return link::window_full(r_, frame_bytes);
}

bool FlowState::wait_for_window(std::uint64_t frame_bytes, const std::atomic<bool>& stop,
                                std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::unique_lock lock(mutex_);
    while (link::window_full(r_, frame_bytes)) {
        r_.window_exceeded = true;
        if (stop.load()) return false;
        const std::uint32_t seen = r_.version;
        if (!cond_.wait_until(lock, deadline, [&] { return r_.version != seen || stop.load(); })) return false;
    }
    return true;
}

std::uint32_t FlowState::next_frame_number() const {
    const std::lock_guard lock(mutex_);
    return r_.frame_counter + 1;
}

bool FlowState::flow_is_stalled() const {
    const std::lock_guard lock(mutex_);
    return !r_.in_flight.empty() && clock_->now() - r_.in_flight.front().sent > 20s;
}

void FlowState::flow_reset() {
    const std::lock_guard lock(mutex_);
    r_.in_flight.clear();
    r_.bytes_in_flight = 0;
    r_.last_acked = r_.frame_counter;
    changed();
}

void FlowState::on_ack_timing(std::uint32_t frame, std::uint64_t arrived_us) {
    const std::lock_guard lock(mutex_);
    apply_ack_timing(r_, frame, arrived_us, clock_->now());
    changed();
}

bool FlowState::on_frame_lost(std::uint32_t decoded) {
    const std::lock_guard lock(mutex_);
    const bool started = apply_frame_lost(r_, decoded, clock_->now());
    changed();
    return started;
}

void FlowState::on_loss_report(std::uint32_t frames, std::uint32_t stalled) {
    const std::lock_guard lock(mutex_);
    apply_loss_report(r_, frames, stalled, clock_->now());
    changed();
}

void FlowState::reset_flow_windows(bool full) {
    const std::lock_guard lock(mutex_);
    apply_reset_windows(r_, full);
    changed();
}

void FlowState::wake() {
    const std::lock_guard lock(mutex_);
    cond_.notify_all();
}

FlowRecord FlowState::snapshot() const {
    const std::lock_guard lock(mutex_);
    return r_;
}

std::array<std::shared_ptr<FlowState>, kFlowStreams> new_flow_state(const std::shared_ptr<const Clock>& clock) {
    std::array<std::shared_ptr<FlowState>, kFlowStreams> streams;
    for (auto& s : streams) s = std::make_shared<FlowState>(clock);
    return streams;
}

void FlowFeedback::on_ack_timing(std::size_t stream, std::uint32_t frame, std::uint64_t arrived_us) {
    if (stream < kFlowStreams) streams_[stream]->on_ack_timing(frame, arrived_us);
}

void FlowFeedback::reset_flow_windows(bool full) {
    for (const auto& s : streams_) s->reset_flow_windows(full);
}

bool FlowFeedback::on_frame_lost(std::size_t stream, std::uint32_t decoded) {
    return stream < kFlowStreams && streams_[stream]->on_frame_lost(decoded);
}

void FlowFeedback::on_loss_report(std::size_t stream, std::uint32_t frames, std::uint32_t stalled) {
    if (stream < kFlowStreams) streams_[stream]->on_loss_report(frames, stalled);
}

}  // namespace tovrick::link
