/*
 * Records log events in memory by holding a sink in the override slot while a capture lives.
 * Logging threads append under the sink's mutex, and readers get copies that later events don't
 * change.
 */
#include "trace_capture.hpp"

#include <algorithm>

namespace tovrick::trace {

class Capture::Sink final : public Subscriber {
public:
    explicit Sink(Level min) : min_(min) {}

    bool enabled(Level level, std::string_view) const override { return level >= min_; }

    void on_event(const Event& e) override {
        // The event holds only views, so its text is copied to outlast the call; doing this before
        // locking keeps the lock short.
        CapturedEvent c{e.level, std::string(e.target), std::string(e.message), {}};
        for (const auto& f : e.fields) c.fields.emplace_back(std::string(f.name), f.value);
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(c));
    }

    std::vector<CapturedEvent> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    Level min_;
    mutable std::mutex mutex_;
    std::vector<CapturedEvent> events_;
};

// With duplicate names the first one wins. The pointer leads into this event's own `fields`, so it
// must not outlive the event.
const std::string* CapturedEvent::field(std::string_view name) const {
    for (const auto& [n, v] : fields)
        if (n == name) return &v;
    return nullptr;
}

// `sink_` is declared before `previous_`, so it is already built when the exchange publishes it.
Capture::Capture(Level min_level)
    : sink_(std::make_shared<Sink>(min_level)), previous_(detail::exchange_override(sink_)) {}

Capture::~Capture() { detail::exchange_override(std::move(previous_)); }

std::vector<CapturedEvent> Capture::events() const { return sink_->events(); }

std::vector<CapturedEvent> Capture::with_message(std::string_view message) const {
    auto all = events();
    std::erase_if(all, [&](const CapturedEvent& e) { return e.message != message; });
    return all;
}

}  // namespace tovrick::trace
