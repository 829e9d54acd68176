#pragma once

// Waits of the direct-path tasks on their queues against a deadline of the injected
// clock. A wait only learns that a queue has something; the caller takes it, so a
// deadline that wins the race loses no item.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/unbounded_queue.hpp"
#include "link/lanes/lane_transport.hpp"

namespace tovrick::link {

// True when `queue` holds an item or has closed before `deadline`, false at the deadline.
template <class T>
boost::asio::awaitable<bool> ready_before(UnboundedQueue<T>& queue, Clock& clock, Clock::time_point deadline) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (queue.size() > 0 || queue.is_closed()) co_return true;
    if (clock.now() >= deadline) co_return false;
    auto first = co_await (queue.ready() || clock.sleep_until(deadline));
    co_return first.index() == 0;
}

}  // namespace tovrick::link
