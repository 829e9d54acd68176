/*
 * Tracks how far each reader falls behind the others and caps the bytes they hold together. Recent
 * arrivals and in-flight readers have separate mutexes; record_arrival takes the history one
 * first, and the other methods take at most the in-flight one, so the two cannot deadlock.
 */
#include "link/merge/arrival_tracker.hpp"

#include <algorithm>

namespace tovrick::link {

using namespace std::chrono_literals;

void ArrivalTracker::record_arrival(ReaderProgress& progress) {
    const MergeInstant now = clock_->now();
    const std::lock_guard history_lock(history_mutex_);
    if (progress.previous) {
        // Looks for the first arrival after this reader's previous one. If this reader last
        // arrived at 10 ms, another at 30 ms and it is now 100 ms, the lag is 70 ms, not 90: time
        // when no reader progressed does not count.
        const auto later = std::upper_bound(history_.begin(), history_.end(), *progress.previous);
        if (later != history_.end()) progress.stall = std::max(progress.stall, now - *later);
    }
    while (!history_.empty() && now - history_.front() > 2s) history_.pop_front();
    history_.push_back(now);
    progress.previous = now;
    const std::lock_guard in_flight_lock(in_flight_mutex_);
    in_flight_[progress.reader] = now;
}

void ArrivalTracker::finish(std::uint64_t reader) {
    const std::lock_guard lock(in_flight_mutex_);
    in_flight_.erase(reader);
}

std::optional<MergeInstant> ArrivalTracker::oldest_progress() {
    const std::lock_guard lock(in_flight_mutex_);
    if (in_flight_.empty()) return std::nullopt;
    return std::min_element(in_flight_.begin(), in_flight_.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->second;
}

bool ArrivalTracker::reserve(std::uint64_t bytes) {
    std::uint64_t held = held_.load();
    do {
        if (held + bytes > budget_) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
}

}  // namespace tovrick::link
