#pragma once

#include <algorithm>
#include <chrono>

#include "link/clock/clock.hpp"

namespace tovrick::relay {

// A steady rate of requests with room for a short burst.
struct RateLimit {
    double per_second = 1;
    double burst = 1;
};

class TokenBucket {
public:
    TokenBucket(RateLimit limit, link::Clock::time_point now) : limit_(limit), tokens_(limit.burst), at_(now) {}

    // Spends one token when there is one.
    bool take(link::Clock::time_point now) {
        refill(now);
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }

    // Refilled to its burst: forgetting it now loses nothing.
    bool full(link::Clock::time_point now) {
        refill(now);
        return tokens_ >= limit_.burst;
    }

private:
    void refill(link::Clock::time_point now) {
        if (now <= at_) return;
        const double seconds = std::chrono::duration<double>(now - at_).count();
        tokens_ = std::min(limit_.burst, tokens_ + seconds * limit_.per_second);
        at_ = now;
    }

    RateLimit limit_;
    double tokens_;
    link::Clock::time_point at_;
};

}  // namespace tovrick::relay
