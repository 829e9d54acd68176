#include "host/ending/screen_lock_wait.hpp"

#include "base/trace.hpp"
#include "host/host_log.hpp"

namespace tovrick::host {

using namespace std::chrono_literals;

void lock_screen_and_wait(bool lock_on_end, platform::Logind& logind, EndingClock& clock) {
    if (!lock_on_end) return;
    trace::info(log_target, "locking the screen");
    if (auto locked = logind.lock_session(); !locked) {
        trace::info(log_target, "can't lock the screen: " + locked.error().text());
        return;
    }
    const auto deadline = clock.now() + 2s;
    while (true) {
        // A state that can't be read ends the wait without a word.
        const auto shown = logind.locked_hint();
        if (!shown || *shown) return;
        if (clock.now() >= deadline) {
            trace::info(log_target, "the lock screen didn't show up in time");
            return;
        }
        clock.sleep_for(50ms);
    }
}

}  // namespace tovrick::host
