#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/doorbell.hpp"

namespace tovrick::link {

// Why a server connection closed.
struct RelayClose {
    std::optional<std::uint32_t> code;
    std::string reason;
    bool operator==(const RelayClose&) const = default;
};

// "application closed ({code}): {reason}", "application closed ({code})" or the reason.
std::string relay_error_text(const RelayClose& close);
// The text of a recorded close, "connection closed" without one.
std::string relay_error_text(const std::optional<RelayClose>& close);

// Holds at most one close; the first record wins and wakes every watcher.
class CloseState {
public:
    // True when this call recorded the close.
    bool record(RelayClose close) {
        {
            const std::lock_guard lock(mutex_);
            if (close_) return false;
            close_ = std::move(close);
        }
        listeners_.ring_all();
        return true;
    }
    std::optional<RelayClose> get() const {
        const std::lock_guard lock(mutex_);
        return close_;
    }
    bool closed() const {
        const std::lock_guard lock(mutex_);
        return close_.has_value();
    }
    void watch(const DoorbellPtr& bell) { listeners_.add(bell); }

private:
    mutable std::mutex mutex_;
    std::optional<RelayClose> close_;
    Listeners listeners_;
};

// Where a `Stop` for a stream this side opened is published, once. Released without a
// code when the relay reader ends.
class StopNotifier {
public:
    void publish(std::uint32_t code) {
        {
            const std::lock_guard lock(mutex_);
            if (code_ || released_) return;
            code_ = code;
        }
        listeners_.ring_all();
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        listeners_.ring_all();
    }
    std::optional<std::uint32_t> code() const {
        const std::lock_guard lock(mutex_);
        return code_;
    }
    bool released() const {
        const std::lock_guard lock(mutex_);
        return released_;
    }
    void watch(const DoorbellPtr& bell) { listeners_.add(bell); }

private:
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> code_;
    bool released_ = false;
    Listeners listeners_;
};

}  // namespace tovrick::link
