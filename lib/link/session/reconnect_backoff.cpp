/*
 * Computes a doubling, jittered wait between connection attempts, based on when the latest call
 * began.
 */
#include "link/session/reconnect_backoff.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace tovrick::link {

ReconnectBackoff::ReconnectBackoff(std::shared_ptr<const Clock> clock, std::shared_ptr<Random> random)
    : clock_(std::move(clock)), random_(std::move(random)) {}

void ReconnectBackoff::call_started() { last_call_ = clock_->now(); }

std::chrono::milliseconds ReconnectBackoff::wait_after_failure(bool incompatible) {
    if (incompatible) return kIncompatibleWait;
    if (last_call_ && clock_->now() - *last_call_ > kResetAfter) backoff_ = kFirst;
    const auto jitter = std::chrono::milliseconds(random_->uniform(static_cast<std::uint64_t>(backoff_.count() / 4)));
    const auto wait = backoff_ + jitter;
    // Without a reset, successive failures start from 500, 1000, 2000, 4000, 8000 and then 10000
    // ms, each before jitter.
    backoff_ = std::min(backoff_ * 2, kCap);
    return wait;
}

}  // namespace tovrick::link
