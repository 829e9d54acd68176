#pragma once

#include <memory>
#include <mutex>

namespace tovrick::link {

// A value that one side fills once and another reads whenever it likes; empty until
// filled. Holds what it was given for its whole life.
template <class T>
class OnceSlot {
public:
    // False when the slot was filled already; the first value stays.
    bool fill(std::shared_ptr<T> value) {
        const std::lock_guard lock(mutex_);
        if (value_) return false;
        value_ = std::move(value);
        return true;
    }
    std::shared_ptr<T> get() const {
        const std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace tovrick::link
