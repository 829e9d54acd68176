#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trace.hpp"

namespace tovrick::trace {

// One event as a capture keeps it.
struct CapturedEvent {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;

    // The value of the named field, or nullptr.
    const std::string* field(std::string_view name) const;
};

// While alive, every event of the process at `min_level` or above goes to this capture
// instead of the installed subscriber. For tests; captures do not nest across threads.
class Capture {
public:
    explicit Capture(Level min_level = Level::trace);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<CapturedEvent> events() const;
    // The events whose message equals `message`.
    std::vector<CapturedEvent> with_message(std::string_view message) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<Subscriber> previous_;
};

}  // namespace tovrick::trace
