#include "host/capture/capture_clock.hpp"

#include <thread>

namespace tovrick::host {

CaptureInstant SteadyCaptureClock::now() { return std::chrono::steady_clock::now(); }

void SteadyCaptureClock::sleep_until(CaptureInstant wake) { std::this_thread::sleep_until(wake); }

}  // namespace tovrick::host
