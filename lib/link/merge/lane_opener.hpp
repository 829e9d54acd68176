#pragma once

// What a merge needs of the lane's opener from the secure channel: its replay rule and
// opening in place.

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace tovrick::link {

class LaneOpener {
public:
    virtual ~LaneOpener() = default;
    // The counter the opener takes next: `expected` in strict mode, `next` in window mode.
    virtual std::uint64_t next_counter() const = 0;
    // Whether the replay rule would take `counter` (strict: the expected one; window:
    // ahead of the window, or inside it and not seen).
    virtual bool admits(std::uint64_t counter) const = 0;
    // Opens a sealed frame body (ciphertext, tag, counter) in place; the plaintext is the
    // returned number of leading bytes. Errors carry the opener's text.
    virtual Result<std::size_t> open(std::span<std::uint8_t> sealed) = 0;
};

}  // namespace tovrick::link
