#pragma once

// A desktop clipboard for tests: the test copies formats onto it and makes the next
// calls fail; every write is kept.

#include <deque>
#include <mutex>

#include "platform/clipboard/system_clipboard.hpp"

namespace tovrick::clipboard::testing {

using platform::ClipboardError;
using platform::ClipboardFault;
using platform::ClipboardFormat;

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class FakeSystemClipboard final : public platform::SystemClipboard {
public:
    void copy(std::vector<ClipboardFormat> formats) {
        const std::lock_guard lock(mutex_);
        held_ = std::move(formats);
        ++sequence_;
    }
    void copy_text(std::string_view text) { copy({{"UTF8_STRING", bytes_of(text)}}); }
    // The next `count` calls of formats() fail with `error`.
    void fail_next(int count, ClipboardError error = {ClipboardFault::occupied, {}}) {
        const std::lock_guard lock(mutex_);
        for (int i = 0; i < count; ++i) faults_.push_back(error);
    }
    void fail_writes(int count) {
        const std::lock_guard lock(mutex_);
        write_faults_ += count;
    }
    int writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }
    std::optional<std::string> text() const {
        const std::lock_guard lock(mutex_);
        for (const auto& f : held_)
            if (f.name == "UTF8_STRING") return std::string(f.bytes.begin(), f.bytes.end());
        return std::nullopt;
    }

    std::uint32_t sequence() const override {
        const std::lock_guard lock(mutex_);
        return sequence_;
    }
    platform::ClipResult<std::vector<std::string>> formats() override {
        const std::lock_guard lock(mutex_);
        if (!faults_.empty()) {
            auto error = faults_.front();
            faults_.pop_front();
            return std::unexpected(error);
        }
        std::vector<std::string> names;
        for (const auto& f : held_) names.push_back(f.name);
        return names;
    }
    platform::ClipResult<std::optional<std::vector<std::uint8_t>>> read(std::string_view format,
                                                                        std::size_t limit) override {
        const std::lock_guard lock(mutex_);
        for (const auto& f : held_)
            if (f.name == format) {
                if (f.bytes.size() > limit) return std::optional<std::vector<std::uint8_t>>{};
                return std::optional{f.bytes};
            }
        return std::unexpected(ClipboardError{ClipboardFault::content_not_available, {}});
    }
    platform::ClipResult<void> write(std::vector<ClipboardFormat> formats) override {
        const std::lock_guard lock(mutex_);
        ++writes_;
        if (write_faults_ > 0) {
            --write_faults_;
            return std::unexpected(ClipboardError{ClipboardFault::occupied, {}});
        }
        held_ = std::move(formats);
        ++sequence_;
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::uint32_t sequence_ = 7;
    std::vector<ClipboardFormat> held_;
    std::deque<ClipboardError> faults_;
    int write_faults_ = 0;
    int writes_ = 0;
};

// Jobs wait until the test runs them, so that a read can hang as long as a test likes.
class HeldJobs {
public:
    void spawn(std::function<void()> job) { jobs_.push_back(std::move(job)); }
    std::size_t size() const { return jobs_.size(); }
    // Runs the oldest job.
    void run_one() {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
    }
    void run_all() {
        while (!jobs_.empty()) run_one();
    }

private:
    std::deque<std::function<void()>> jobs_;
};

}  // namespace tovrick::clipboard::testing
