#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "config/settings.hpp"

namespace tovrick::config {

// A switch that changes at run time, read without a lock.
class LiveFlag {
public:
    explicit LiveFlag(bool on) : on_(on) {}
    bool get() const noexcept { return on_.load(std::memory_order_acquire); }
    void set(bool on) noexcept { on_.store(on, std::memory_order_release); }

private:
    std::atomic<bool> on_;
};

// A switch whose subscribers are woken when it changes (and only then).
class WatchedFlag {
public:
    explicit WatchedFlag(bool on) : on_(on) {}
    bool get() const;
    // Counts changes; a subscriber remembers it and waits for a different one.
    std::uint64_t version() const;
    void set(bool on);
    // Waits until the version differs from `seen` or the time is up; the current version.
    std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool on_;
    std::uint64_t version_ = 0;
};

// An optional text shared between threads.
class SharedText {
public:
    explicit SharedText(std::optional<std::string> text) : text_(std::move(text)) {}
    std::optional<std::string> get() const;
    void set(std::optional<std::string> text);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

struct LiveSwitches {
    explicit LiveSwitches(const Settings& s)
        : unattended_access(s.unattended_access),
          lock_on_end(s.lock_on_end),
          prevent_sleep(s.prevent_sleep),
          remote_terminal(s.remote_terminal),
          auth_session(s.auth_session) {}

    LiveFlag unattended_access;
    LiveFlag lock_on_end;
    LiveFlag prevent_sleep;
    WatchedFlag remote_terminal;
    SharedText auth_session;
};

// Each seeded from the cached settings on first use, then changed only by its setter.
LiveFlag& unattended_access_switch();
LiveFlag& lock_on_end_switch();
LiveFlag& prevent_sleep_switch();
WatchedFlag& remote_terminal_switch();
SharedText& saved_auth_session();

}  // namespace tovrick::config
