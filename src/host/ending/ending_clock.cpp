#include "host/ending/ending_clock.hpp"

#include <thread>

namespace tovrick::host {

EndingClock::time_point SteadyEndingClock::now() const { return std::chrono::steady_clock::now(); }

void SteadyEndingClock::sleep_for(duration d) { std::this_thread::sleep_for(d); }

}  // namespace tovrick::host
