#include "base/trace.hpp"
#include "platform/logind/logind.hpp"

namespace tovrick::platform {

Logind& system_logind() {
    // Never destroyed: threads of the end of control may use it while the process exits.
    static Logind* logind = [] {
        auto connected = connect_logind();
        if (connected) return connected->release();
        trace::info("tovrick::platform::logind",
                    "keeping the computer awake and locking the screen are unavailable: " + connected.error().text());
        return unavailable_logind(connected.error()).release();
    }();
    return *logind;
}

}  // namespace tovrick::platform
