#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tovrick {

// A queue of at most `capacity` items between one producer and one consumer
// coroutine. The producer waits while it is full; closing it (from either end) wakes
// both, refuses later pushes and lets the consumer drain what is left.
template <class T>
class BoundedQueue {
public:
    BoundedQueue(boost::asio::any_io_executor executor, std::size_t capacity)
        : capacity_(capacity), items_bell_(executor, 1), space_bell_(executor, 1) {}

    // False when the queue is closed; the value is then dropped.
    boost::asio::awaitable<bool> push(T value) {
        while (true) {
            {
                const std::lock_guard lock(mutex_);
                if (closed_) co_return false;
                if (items_.size() < capacity_) {
                    items_.push_back(std::move(value));
                    ring(items_bell_);
                    co_return true;
                }
            }
            (void)co_await space_bell_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
    }

    // The next item; nullopt once the queue is closed and empty.
    boost::asio::awaitable<std::optional<T>> receive() {
        while (true) {
            {
                const std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    T v = std::move(items_.front());
                    items_.pop_front();
                    ring(space_bell_);
                    co_return v;
                }
                if (closed_) co_return std::nullopt;
            }
            (void)co_await items_bell_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
    }

    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        ring(items_bell_);
        ring(space_bell_);
    }

    std::size_t size() const {
        const std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    using Bell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    // At most one pending ring is kept: the woken side re-checks the items.
    static void ring(Bell& bell) { (void)bell.try_send(boost::system::error_code{}); }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    Bell items_bell_;
    Bell space_bell_;
};

}  // namespace tovrick
