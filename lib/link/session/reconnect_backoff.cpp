#include "link/session/reconnect_backoff.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>

namespace tovrick::link {

ReconnectBackoff::ReconnectBackoff(std::shared_ptr<const Clock> clock, Uniform uniform)
    : clock_(std::move(clock)), uniform_(std::move(uniform)) {}

ReconnectBackoff::Uniform ReconnectBackoff::random_uniform() {
    return [engine = std::make_shared<std::mt19937_64>(std::random_device{}())](std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(0, high)(*engine);
    };
}

void ReconnectBackoff::call_started() { last_call_ = clock_->now(); }

std::chrono::milliseconds ReconnectBackoff::wait_after_failure(bool incompatible) {
    if (incompatible) return kIncompatibleWait;
    if (last_call_ && clock_->now() - *last_call_ > kResetAfter) backoff_ = kFirst;
    const auto jitter = std::chrono::milliseconds(uniform_(static_cast<std::uint64_t>(backoff_.count() / 4)));
    const auto wait = backoff_ + jitter;
    backoff_ = std::min(backoff_ * 2, kCap);
    return wait;
}

}  // namespace tovrick::link
