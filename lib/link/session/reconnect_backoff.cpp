#include "link/session/reconnect_backoff.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>

namespace tovrick::link {

ReconnectBackoff::ReconnectBackoff(Now now, Uniform uniform) : now_(std::move(now)), uniform_(std::move(uniform)) {}

ReconnectBackoff::ReconnectBackoff() : ReconnectBackoff([] { return Clock::now(); }, random_uniform()) {}

ReconnectBackoff::Uniform ReconnectBackoff::random_uniform() {
    return [engine = std::make_shared<std::mt19937_64>(std::random_device{}())](std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(0, high)(*engine);
    };
}

void ReconnectBackoff::call_started() { last_call_ = now_(); }

std::chrono::milliseconds ReconnectBackoff::wait_after_failure(bool incompatible) {
    if (incompatible) return kIncompatibleWait;
    if (last_call_ && now_() - *last_call_ > kResetAfter) backoff_ = kFirst;
    const auto jitter = std::chrono::milliseconds(uniform_(static_cast<std::uint64_t>(backoff_.count() / 4)));
    const auto wait = backoff_ + jitter;
    backoff_ = std::min(backoff_ * 2, kCap);
    return wait;
}

}  // namespace tovrick::link
