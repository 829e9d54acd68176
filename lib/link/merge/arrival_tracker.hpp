#pragma once

// The progress records that the video readers of one merge share: when each reader in
// the middle of a frame last made progress, and the recent progress of all of them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "link/clock/clock.hpp"
#include "link/merge/merge_types.hpp"

namespace tovrick::link {

// One video reader's own progress.
struct ReaderProgress {
    std::uint64_t reader = 0;
    std::optional<MergeInstant> previous;
    std::chrono::nanoseconds stall{0};
};

class ArrivalTracker {
public:
    ArrivalTracker(std::shared_ptr<Clock> clock, std::uint64_t buffer_budget)
        : clock_(std::move(clock)), budget_(buffer_budget) {}

    // Data of a frame arrived for this reader: its stall grows by how long its data lagged
    // behind progress the other readers made meanwhile.
    void record_arrival(ReaderProgress& progress);
    // The reader handed its frame in (or gave up): it is no longer in the middle of one.
    void finish(std::uint64_t reader);
    // The earliest progress of the readers in the middle of a frame.
    std::optional<MergeInstant> oldest_progress();

    // Bytes held by unfinished video readers of the merge, bounded in total.
    bool reserve(std::uint64_t bytes);
    void release(std::uint64_t bytes) { held_.fetch_sub(bytes); }

    MergeInstant now() const { return clock_->now(); }

private:
    std::shared_ptr<Clock> clock_;
    std::mutex history_mutex_;
    std::deque<MergeInstant> history_;
    std::mutex in_flight_mutex_;
    std::map<std::uint64_t, MergeInstant> in_flight_;
    std::uint64_t budget_;
    std::atomic<std::uint64_t> held_{0};
};

}  // namespace tovrick::link
