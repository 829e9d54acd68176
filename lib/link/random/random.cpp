#include "link/random/random.hpp"

#include <limits>

namespace tovrick::link {

std::uint64_t SystemRandom::uniform(std::uint64_t high) {
    const std::lock_guard lock(mutex_);
    return std::uniform_int_distribution<std::uint64_t>(0, high)(engine_);
}

std::uint64_t ScriptedRandom::uniform(std::uint64_t high) {
    const std::lock_guard lock(mutex_);
    if (script_.empty()) return 0;
    const std::uint64_t value = script_[next_];
    next_ = (next_ + 1) % script_.size();
    return high == std::numeric_limits<std::uint64_t>::max() ? value : value % (high + 1);
}

std::shared_ptr<Random> system_random() {
    static const auto random = std::make_shared<SystemRandom>();
    return random;
}

}  // namespace tovrick::link
