#include "link/controller/frame_acks.hpp"

namespace tovrick::link {

void AckTracker::attach(std::shared_ptr<Clock> clock, AckSender send) {
    const std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
    send_ = std::move(send);
}

Clock::time_point AckTracker::now() const {
    const std::lock_guard lock(mutex_);
    return clock_ ? clock_->now() : Clock::time_point{};
}

void AckTracker::send(const std::vector<AckDatagram>& acks) const {
    AckSender send;
    {
        const std::lock_guard lock(mutex_);
        send = send_;
    }
    if (!send) return;
    for (const auto& ack : acks) send(ack);
}

void record_frame_ack(AckTracker& tracker, std::uint8_t stream, std::uint32_t seq, std::uint64_t arrived) {
    if (stream >= kAckStreams) return;
    const auto now = tracker.now();
    const bool recorded = tracker.with_records([&](auto& records) {
        auto& record = records[stream];
        if (record && !seq_newer(seq, record->seq)) return false;
        record = AckRecord{now, arrived, seq, stream, kAckResends};
        return true;
    });
    if (!recorded) return;
    tracker.send({AckDatagram{seq, arrived, stream}});
    tracker.bell()->ring();
}

bool resends_pending(AckTracker& tracker) {
    return tracker.with_records([](const auto& records) {
        for (const auto& record : records)
            if (record && record->resends > 0) return true;
        return false;
    });
}

std::vector<AckDatagram> take_due_resends(AckTracker& tracker, Clock::time_point now) {
    return tracker.with_records([&](auto& records) {
        std::vector<AckDatagram> due;
        for (auto& record : records) {
            if (!record || record->resends == 0) continue;
            if (record->sent && now - *record->sent < kAckResendGap) continue;
            --record->resends;
            record->sent = now;
            due.push_back(record->datagram());
        }
        return due;
    });
}

std::vector<AckDatagram> current_acks(AckTracker& tracker) {
    return tracker.with_records([](const auto& records) {
        std::vector<AckDatagram> acks;
        for (const auto& record : records)
            if (record) acks.push_back(record->datagram());
        return acks;
    });
}

}  // namespace tovrick::link
