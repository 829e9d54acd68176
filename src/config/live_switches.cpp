#include "config/live_switches.hpp"

#include "config/config_context.hpp"

namespace tovrick::config {

bool WatchedFlag::get() const {
    std::lock_guard lock(mutex_);
    return on_;
}

std::uint64_t WatchedFlag::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void WatchedFlag::set(bool on) {
    {
        std::lock_guard lock(mutex_);
        if (on_ == on) return;
        on_ = on;
        ++version_;
    }
    changed_.notify_all();
}

std::uint64_t WatchedFlag::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
    return version_;
}

std::optional<std::string> SharedText::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void SharedText::set(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

LiveFlag& unattended_access_switch() { return context()->live_switches().unattended_access; }
LiveFlag& lock_on_end_switch() { return context()->live_switches().lock_on_end; }
LiveFlag& prevent_sleep_switch() { return context()->live_switches().prevent_sleep; }
WatchedFlag& remote_terminal_switch() { return context()->live_switches().remote_terminal; }
SharedText& saved_auth_session() { return context()->live_switches().auth_session; }

}  // namespace tovrick::config
