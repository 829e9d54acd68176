/*
 * Routes log events to one subscriber, looked up afresh in two atomic slots for each check and
 * each delivery. A non-null override hides the installed subscriber; with both slots null, events
 * are dropped.
 */
#include "trace.hpp"

#include <atomic>
#include <fmt/format.h>

namespace tovrick::trace {

namespace {

std::atomic<std::shared_ptr<Subscriber>> g_installed;
std::atomic<std::shared_ptr<Subscriber>> g_override;

// Returns an owning pointer, so the subscriber outlives the caller's use of it even if another
// thread swaps the slot meanwhile.
std::shared_ptr<Subscriber> current() {
    if (auto o = g_override.load(std::memory_order_acquire)) return o;
    return g_installed.load(std::memory_order_acquire);
}

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::warn: return "WARN";
        case Level::error: return "ERROR";
    }
    return "?";
}

Field::Field(std::string_view n, double v) : name(n), value(fmt::format("{}", v)) {}

bool install(std::shared_ptr<Subscriber> subscriber) {
    std::shared_ptr<Subscriber> none;
    // The exchange succeeds only while the slot is null, so a later call can't displace a
    // subscriber already in place.
    return g_installed.compare_exchange_strong(none, std::move(subscriber), std::memory_order_acq_rel);
}

bool enabled(Level level, std::string_view target) {
    const auto s = current();
    return s && s->enabled(level, target);
}

// Delivers without asking the subscriber's `enabled`; `log` makes that check first.
void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
    if (const auto s = current()) s->on_event(Event{level, target, message, fields});
}

namespace detail {
std::shared_ptr<Subscriber> exchange_override(std::shared_ptr<Subscriber> next) {
    return g_override.exchange(std::move(next), std::memory_order_acq_rel);
}
}  // namespace detail

}  // namespace tovrick::trace
