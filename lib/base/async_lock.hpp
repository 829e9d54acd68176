#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovrick {

// A lock that tasks wait for without blocking a thread; waiters get it in turn.
class AsyncLock {
public:
    // Held until destroyed.
    class Guard {
    public:
        explicit Guard(AsyncLock& lock) : lock_(&lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_) lock_->unlock();
        }

    private:
        AsyncLock* lock_;
    };

    explicit AsyncLock(boost::asio::any_io_executor executor) : held_(std::move(executor), 1) {}

    boost::asio::awaitable<Guard> lock() {
        (void)co_await held_.async_send(boost::system::error_code{}, boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return Guard(*this);
    }

private:
    // Taking the one token out lets the next waiting sender put its own in.
    void unlock() { (void)held_.try_receive([](boost::system::error_code) {}); }

    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> held_;
};

}  // namespace tovrick
