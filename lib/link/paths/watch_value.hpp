#pragma once

// A value that tasks watch: readers see the old or the new value, and every change
// raises the version and wakes the tasks waiting for one.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tovrick::link {

template <class T>
class WatchValue {
public:
    explicit WatchValue(T initial = {}) : value_(std::move(initial)) {}

    T get() const {
        const std::lock_guard lock(mutex_);
        return value_;
    }
    std::uint64_t version() const {
        const std::lock_guard lock(mutex_);
        return version_;
    }

    void set(T value) {
        std::vector<std::shared_ptr<Bell>> woken;
        {
            const std::lock_guard lock(mutex_);
            value_ = std::move(value);
            ++version_;
            woken.swap(waiters_);
        }
        for (const auto& bell : woken) (void)bell->try_send(boost::system::error_code{});
    }

    // Waits until the version differs from `seen`; returns the value and its version.
    boost::asio::awaitable<std::pair<T, std::uint64_t>> changed(std::uint64_t seen) {
        const auto executor = co_await boost::asio::this_coro::executor;
        for (;;) {
            auto bell = std::make_shared<Bell>(executor, 1);
            {
                const std::lock_guard lock(mutex_);
                if (version_ != seen) co_return std::pair{value_, version_};
                waiters_.push_back(bell);
            }
            (void)co_await bell->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
    }

private:
    using Bell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    mutable std::mutex mutex_;
    T value_;
    std::uint64_t version_ = 0;
    std::vector<std::shared_ptr<Bell>> waiters_;
};

}  // namespace tovrick::link
