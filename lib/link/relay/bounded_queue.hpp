#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "link/relay/doorbell.hpp"

namespace tovrick::link {

enum class Offer { taken, full, closed };

// A bounded multi-producer queue with doorbell wake-ups. The sending side ends it with
// `end_sending` (the consumer still drains what is queued, then sees the end); the
// receiving side closes it with `close_receiving` (queued items are dropped and every
// later push fails). Waiting is left to the caller: watch a doorbell, retry, wait.
template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    // Moves `value` in when there is room; leaves it untouched otherwise.
    Offer try_push(T& value) {
        {
            const std::lock_guard lock(mutex_);
            if (closed_) return Offer::closed;
            if (items_.size() >= capacity_) return Offer::full;
            items_.push_back(std::move(value));
        }
        data_.ring_all();
        return Offer::taken;
    }

    // Appends past the bound; used once, for a terminal event that must not be lost.
    bool push_beyond_bound(T value) {
        {
            const std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(value));
        }
        data_.ring_all();
        return true;
    }

    std::optional<T> try_pop() {
        std::optional<T> out;
        {
            const std::lock_guard lock(mutex_);
            if (items_.empty()) return std::nullopt;
            out.emplace(std::move(items_.front()));
            items_.pop_front();
        }
        room_.ring_all();
        return out;
    }

    // Waits for the next item; nullopt once the queue has ended or was closed.
    boost::asio::awaitable<std::optional<T>> pop(DoorbellPtr bell) {
        watch_data(bell);
        while (true) {
            if (auto v = try_pop()) co_return v;
            if (ended()) co_return std::nullopt;
            co_await bell->wait();
        }
    }

    // Waits for room; false when the queue is closed. `value` is moved from only when
    // taken; it must outlive the wait.
    boost::asio::awaitable<bool> push(T& value, DoorbellPtr bell) {
        watch_room(bell);
        while (true) {
            switch (try_push(value)) {
                case Offer::taken: co_return true;
                case Offer::closed: co_return false;
                case Offer::full: co_await bell->wait(); break;
            }
        }
    }

    void end_sending() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        data_.ring_all();
        room_.ring_all();
    }

    void close_receiving() {
        std::deque<T> dropped;
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            receiver_closed_ = true;
            dropped.swap(items_);
        }
        data_.ring_all();
        room_.ring_all();
    }

    bool receiving_closed() const {
        const std::lock_guard lock(mutex_);
        return receiver_closed_;
    }
    bool closed() const {
        const std::lock_guard lock(mutex_);
        return closed_;
    }
    // Closed and drained: the consumer will get nothing more.
    bool ended() const {
        const std::lock_guard lock(mutex_);
        return closed_ && items_.empty();
    }
    std::size_t size() const {
        const std::lock_guard lock(mutex_);
        return items_.size();
    }

    void watch_data(const DoorbellPtr& bell) { data_.add(bell); }
    void watch_room(const DoorbellPtr& bell) { room_.add(bell); }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    bool receiver_closed_ = false;
    Listeners data_;
    Listeners room_;
};

}  // namespace tovrick::link
