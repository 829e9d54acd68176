#pragma once

// The login manager of the system bus, for what the host asks of it: a lock that keeps
// the computer from sleeping, locking the host's own session, and whether that session
// shows its lock screen.

#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace tovrick::platform {

// Held while the computer must stay awake; releasing it closes the lock's descriptor.
class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;
};

class Logind {
public:
    virtual ~Logind() = default;
    virtual Result<std::unique_ptr<SleepInhibitor>> inhibit_sleep(std::string_view why) = 0;
    virtual Result<void> lock_session() = 0;
    // True while the session's lock screen is up.
    virtual Result<bool> locked_hint() = 0;
};

// The login manager of the system bus; an error when the bus can't be reached.
Result<std::unique_ptr<Logind>> connect_logind();

// A stand-in whose every call fails with `reason`, for a host without a system bus.
std::unique_ptr<Logind> unavailable_logind(Error reason);

}  // namespace tovrick::platform

namespace tovrick::platform {

// The process-wide connection, made on first use. Without a system bus every call
// fails, and that is logged once.
Logind& system_logind();

}  // namespace tovrick::platform
