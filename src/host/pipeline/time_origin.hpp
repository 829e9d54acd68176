#pragma once

// Media capture times count from one instant of the process, fixed on first use.

#include <cstdint>

#include "host/capture/captured_frame.hpp"

namespace tovrick::host {

CaptureInstant process_time_origin();

// Microseconds from the origin; 0 for an instant before it.
std::uint64_t capture_micros(CaptureInstant instant);

}  // namespace tovrick::host
