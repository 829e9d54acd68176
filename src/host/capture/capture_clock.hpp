#pragma once

// The capture thread's time: injected so that pacing runs on virtual time in tests.

#include "host/capture/captured_frame.hpp"

namespace tovrick::host {

class CaptureClock {
public:
    virtual ~CaptureClock() = default;
    virtual CaptureInstant now() = 0;
    virtual void sleep_until(CaptureInstant wake) = 0;
    void sleep_for(std::chrono::nanoseconds duration) { sleep_until(now() + duration); }
};

// The monotonic system clock.
class SteadyCaptureClock final : public CaptureClock {
public:
    CaptureInstant now() override;
    void sleep_until(CaptureInstant wake) override;
};

}  // namespace tovrick::host
