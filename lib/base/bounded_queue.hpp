#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <utility>

#include "unbounded_queue.hpp"

namespace tovrick {

// A queue of at most `capacity` items between one producer and one consumer
// coroutine. The producer waits while it is full; closing it (from either end) wakes
// both, refuses later pushes and lets the consumer drain what is left.
template <class T>
class BoundedQueue {
public:
    BoundedQueue(boost::asio::any_io_executor executor, std::size_t capacity)
        : capacity_(capacity), items_(executor), space_bell_(executor, 1) {}

    // False when the queue is closed; the value is then dropped.
    boost::asio::awaitable<bool> push(T value) {
        while (true) {
            if (items_.is_closed()) co_return false;
            if (items_.try_push_within(capacity_, std::move(value))) co_return true;
            (void)co_await space_bell_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
    }

    // The next item; nullopt once the queue is closed and empty.
    boost::asio::awaitable<std::optional<T>> receive() {
        auto item = co_await items_.receive();
        ring_space();
        co_return item;
    }

    void close() {
        items_.close();
        ring_space();
    }

    std::size_t size() const { return items_.size(); }

private:
    // At most one pending ring is kept: the producer re-checks the room after each.
    void ring_space() { (void)space_bell_.try_send(boost::system::error_code{}); }

    const std::size_t capacity_;
    UnboundedQueue<T> items_;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> space_bell_;
};

}  // namespace tovrick
