#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "doorbell.hpp"

namespace tovrick {

enum class QueueOffer { taken, full, closed };

// A queue of at most `capacity` items, safe from any thread. The sending side ends it
// with `close` (the consumer still drains what is queued, then sees the end); the
// receiving side ends it with `close_receiving` (queued items are dropped and every
// later push fails). `push` and `receive` wait on their own for one producer and one
// consumer; a task that waits on several sources at once watches them with one
// doorbell (`watch_data`, `watch_room`) and uses the non-waiting calls.
template <class T>
class BoundedQueue {
public:
    BoundedQueue(boost::asio::any_io_executor executor, std::size_t capacity)
        : capacity_(capacity),
          consumer_bell_(std::make_shared<Doorbell>(executor)),
          producer_bell_(std::make_shared<Doorbell>(executor)) {
        data_.add(consumer_bell_);
        room_.add(producer_bell_);
    }

    // Moves `value` in when there is room; leaves it untouched otherwise.
    QueueOffer try_push(T& value) {
        {
            const std::lock_guard lock(mutex_);
            if (closed_) return QueueOffer::closed;
            if (items_.size() >= capacity_) return QueueOffer::full;
            items_.push_back(std::move(value));
        }
        data_.ring_all();
        return QueueOffer::taken;
    }

    // Drops what is queued and ends the queue with `last`: the consumer gets only that
    // item, then the end. False when the queue was closed already.
    bool end_with(T last) {
        std::deque<T> dropped;
        {
            const std::lock_guard lock(mutex_);
            if (closed_) return false;
            dropped.swap(items_);
            items_.push_back(std::move(last));
            closed_ = true;
        }
        data_.ring_all();
        room_.ring_all();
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

    // Waits for room (one producer); false when the queue is closed, and the value is
    // then dropped.
    boost::asio::awaitable<bool> push(T value) {
        while (true) {
            switch (try_push(value)) {
                case QueueOffer::taken: co_return true;
                case QueueOffer::closed: co_return false;
                case QueueOffer::full: co_await producer_bell_->wait(); break;
            }
        }
    }

    // As `push` for one of several producers, each waking on a doorbell of its own.
    // `value` is moved from only when taken; it must outlive the wait.
    boost::asio::awaitable<bool> push(T& value, DoorbellPtr bell) {
        watch_room(bell);
        while (true) {
            switch (try_push(value)) {
                case QueueOffer::taken: co_return true;
                case QueueOffer::closed: co_return false;
                case QueueOffer::full: co_await bell->wait(); break;
            }
        }
    }

    // The next item; nullopt once the queue is closed and drained.
    boost::asio::awaitable<std::optional<T>> receive() {
        while (true) {
            if (auto v = try_pop()) co_return v;
            if (ended()) co_return std::nullopt;
            co_await consumer_bell_->wait();
        }
    }

    void close() {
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
    DoorbellPtr consumer_bell_;
    DoorbellPtr producer_bell_;
};

}  // namespace tovrick
