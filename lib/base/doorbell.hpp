#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tovrick {

// Raised when its execution context begins to shut down. The channel service abandons
// the waits still pending then, yet its channels go on believing someone waits: a send
// would complete a wait that is gone. Tasks torn down with the context ring bells from
// their destructors, so bells check this first. Registered after the channel service,
// it is shut down before it.
class ContextShutdown final : public boost::asio::execution_context::service {
public:
    using key_type = ContextShutdown;
    static inline boost::asio::execution_context::id id;

    explicit ContextShutdown(boost::asio::execution_context& context) : service(context) {}
    bool begun() const noexcept { return begun_.load(std::memory_order_acquire); }

private:
    void shutdown() override { begun_.store(true, std::memory_order_release); }
    std::atomic<bool> begun_{false};
};

// Wakes one waiting task. Rings are not counted: the task re-checks every condition it
// waits for after each wake, so a ring that finds it busy is never lost and extra rings
// are harmless, so one task can wait on several sources with one bell.
class Doorbell {
public:
    explicit Doorbell(const boost::asio::any_io_executor& executor)
        : channel_(executor, 1),
          shutdown_(boost::asio::use_service<ContextShutdown>(boost::asio::query(executor, boost::asio::execution::context))) {}

    void ring() {
        if (!shutdown_.begun()) (void)channel_.try_send(boost::system::error_code{});
    }
    boost::asio::awaitable<void> wait() {
        (void)co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    boost::asio::any_io_executor executor() { return channel_.get_executor(); }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;  // before `shutdown_`
    const ContextShutdown& shutdown_;
};

using DoorbellPtr = std::shared_ptr<Doorbell>;

// The doorbells to ring when something changes; holders that went away drop out.
class Listeners {
public:
    // A bell already listening is not added twice: callers watch again before each wait,
    // and every duplicate would be rung on every change.
    void add(const DoorbellPtr& bell) {
        const std::lock_guard lock(mutex_);
        std::erase_if(bells_, [](const auto& w) { return w.expired(); });
        for (const auto& w : bells_)
            if (!w.owner_before(bell) && !bell.owner_before(w)) return;
        bells_.push_back(bell);
    }

    // Rings outside the lock: a ring may resume the waiting task at once, and that task
    // may watch again. Runs on every push and pop, so the usual few bells stay on the stack.
    void ring_all() {
        boost::container::small_vector<DoorbellPtr, 8> live;
        {
            const std::lock_guard lock(mutex_);
            for (const auto& w : bells_)
                if (auto b = w.lock()) live.push_back(std::move(b));
        }
        for (const auto& b : live) b->ring();
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Doorbell>> bells_;
};

}  // namespace tovrick
