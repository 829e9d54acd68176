#pragma once

#include <string>

#include "trace.hpp"

namespace tovrick::trace {

// One event as one line, without time stamp or line end:
// "LEVEL target: message name=value ...". With colours the level is coloured.
std::string format_event(const Event& event, bool colours);

}  // namespace tovrick::trace
