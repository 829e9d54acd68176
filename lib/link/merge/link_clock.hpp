#pragma once

#include <cstdint>
#include <functional>

namespace tovrick::link {

// Microseconds since a process-wide reference instant, fixed at the first reading.
// Arrival times of merged frames are given in it.
std::uint64_t link_micros();

// Replaces the clock for the life of the object (tests on virtual time).
class LinkMicrosOverride {
public:
    explicit LinkMicrosOverride(std::function<std::uint64_t()> clock);
    ~LinkMicrosOverride();
    LinkMicrosOverride(const LinkMicrosOverride&) = delete;
    LinkMicrosOverride& operator=(const LinkMicrosOverride&) = delete;
};

}  // namespace tovrick::link
