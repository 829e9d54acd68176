#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "link/clock/clock.hpp"
#include "link/random/random.hpp"

namespace tovrick::link {

// How long the host's and the controller's server loops wait before calling
// connect_server again. Time and randomness are injected so the schedule is testable.
class ReconnectBackoff {
public:
    static constexpr std::chrono::milliseconds kFirst{500};
    static constexpr std::chrono::milliseconds kCap{10'000};
    static constexpr std::chrono::milliseconds kResetAfter{20'000};
    static constexpr std::chrono::milliseconds kIncompatibleWait{60'000};

    ReconnectBackoff(std::shared_ptr<const Clock> clock, std::shared_ptr<Random> random);

    // A call of connect_server begins.
    void call_started();
    // The wait after a failed or lost connection: 60 s after a version mismatch
    // (leaving the back-off alone); otherwise the back-off plus up to a quarter of it as
    // jitter, after which the back-off doubles up to 10 s. A call that began more than
    // 20 s ago resets the back-off to 500 ms first.
    std::chrono::milliseconds wait_after_failure(bool incompatible);

private:
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<Random> random_;
    std::chrono::milliseconds backoff_ = kFirst;
    std::optional<Clock::time_point> last_call_;
};

}  // namespace tovrick::link
