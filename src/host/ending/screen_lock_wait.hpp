#pragma once

#include "host/ending/ending_clock.hpp"
#include "platform/logind/logind.hpp"

namespace tovrick::host {

// With `lock_on_end`, locks the session and waits up to 2 seconds for its lock screen.
void lock_screen_and_wait(bool lock_on_end, platform::Logind& logind, EndingClock& clock);

}  // namespace tovrick::host
