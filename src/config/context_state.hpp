#pragma once

#include <memory>
#include <mutex>

#include "config/config_context.hpp"

namespace tovrick::config {

// State of one part of the store that lives as long as the process-wide context:
// made on first use (State's constructor may read the cached settings) and made anew
// when the context is replaced.
template <class State>
std::shared_ptr<State> context_state() {
    static std::mutex mutex;
    static std::weak_ptr<Context> owner;
    static std::shared_ptr<State> state;
    auto ctx = context();
    std::lock_guard lock(mutex);
    if (!state || owner.lock() != ctx) {
        state = std::make_shared<State>();
        owner = ctx;
    }
    return state;
}

}  // namespace tovrick::config
