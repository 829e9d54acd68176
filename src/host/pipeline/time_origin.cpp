/*
 * Converts steady-clock instants into microseconds since a fixed process origin.
 */
#include "host/pipeline/time_origin.hpp"

namespace tovrick::host {

CaptureInstant process_time_origin() {
    // Initialised once, even with concurrent first callers; an instant taken just before that
    // yields 0.
    static const CaptureInstant origin = std::chrono::steady_clock::now();
    return origin;
}

std::uint64_t capture_micros(CaptureInstant instant) {
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(instant - process_time_origin()).count();
    return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

}  // namespace tovrick::host
