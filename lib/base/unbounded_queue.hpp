#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "doorbell.hpp"

namespace tovrick {

// A multi-producer queue without a bound, drained by one consumer coroutine.
// Producers on any thread push without waiting; closing it makes later pushes fail
// and lets the consumer drain what is left before it sees the end.
template <class T>
class UnboundedQueue {
public:
    explicit UnboundedQueue(boost::asio::any_io_executor executor) : doorbell_(std::move(executor)) {}

    // Moves `value` in and returns true, or leaves it untouched and returns false
    // when the queue is closed.
    template <class U>
    bool try_push(U&& value) {
        return try_push_within(std::numeric_limits<std::size_t>::max(), std::forward<U>(value));
    }

    // As `try_push`, and also refused while `limit` items are already queued: a
    // bounded channel whose producers drop rather than wait.
    template <class U>
    bool try_push_within(std::size_t limit, U&& value) {
        {
            const std::lock_guard lock(mutex_);
            if (closed_ || items_.size() >= limit) return false;
            items_.push_back(std::forward<U>(value));
        }
        doorbell_.ring();
        return true;
    }

    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        doorbell_.ring();
    }

    bool is_closed() const {
        const std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t size() const {
        const std::lock_guard lock(mutex_);
        return items_.size();
    }

    std::optional<T> try_receive() {
        const std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        return v;
    }

    // The next item; nullopt once the queue is closed and empty.
    boost::asio::awaitable<std::optional<T>> receive() {
        while (true) {
            {
                const std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    T v = std::move(items_.front());
                    items_.pop_front();
                    co_return v;
                }
                if (closed_) co_return std::nullopt;
            }
            co_await doorbell_.wait();
        }
    }

    // Until an item is queued or the queue is closed. It takes nothing, so a wait that
    // loses a race against another source loses no item: take it with `try_receive`.
    boost::asio::awaitable<void> ready() {
        while (true) {
            {
                const std::lock_guard lock(mutex_);
                if (!items_.empty() || closed_) co_return;
            }
            co_await doorbell_.wait();
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    Doorbell doorbell_;
};

}  // namespace tovrick
