#pragma once

// Virtual time for one capture thread: its sleeps block until the test moves time on.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "host/capture/capture_clock.hpp"

namespace tovrick::host::testing {

class ManualCaptureClock final : public CaptureClock {
public:
    static constexpr auto kStart = CaptureInstant{} + std::chrono::hours(1);

    CaptureInstant now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleep_until(CaptureInstant wake) override {
        std::unique_lock lock(mutex_);
        if (free_running_) return;
        sleeper_ = wake;
        changed_.notify_all();
        changed_.wait(lock, [&] { return free_running_ || now_ >= wake; });
    }

    // Waits (in real time) until the thread sleeps; false after a generous deadline.
    bool wait_sleeping() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return sleeper_.has_value(); });
    }

    // Waits until the thread sleeps, then moves time to its wake-up and lets it run.
    bool advance() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return sleeper_.has_value(); })) return false;
        now_ = std::max(now_, *sleeper_);
        sleeper_.reset();
        changed_.notify_all();
        return true;
    }

    // From now on sleeps return at once (teardown: lets every thread reach its end).
    void run_free() {
        std::lock_guard lock(mutex_);
        free_running_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    CaptureInstant now_ = kStart;
    std::optional<CaptureInstant> sleeper_;
    bool free_running_ = false;
};

}  // namespace tovrick::host::testing
