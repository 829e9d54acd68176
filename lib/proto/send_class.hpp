#pragma once

#include <cstdint>

namespace tovrick::proto {

// How the session send queue takes a frame.
enum class SendClass : std::uint8_t {
    Ordered = 0,           // in order
    OrderedClearSlot = 1,  // in order, discarding the frame waiting in slot `key`
    Slot = 2,              // newest value of slot `key`, replacing one still waiting
};

}  // namespace tovrick::proto
