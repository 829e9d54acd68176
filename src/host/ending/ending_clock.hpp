#pragma once

// The time source of the end-of-control threads, which sleep: real in the program,
// virtual in tests.

#include <chrono>

namespace tovrick::host {

class EndingClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~EndingClock() = default;
    virtual time_point now() const = 0;
    // Blocks the calling thread.
    virtual void sleep_for(duration d) = 0;
};

class SteadyEndingClock final : public EndingClock {
public:
    time_point now() const override;
    void sleep_for(duration d) override;
};

}  // namespace tovrick::host
