#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/doorbell.hpp"

namespace tovrick {

// A value shared between threads and tasks, with a version that counts its changes.
// Subscribers remember the version they have seen and wait, blocking, as an Asio
// operation or on a doorbell, until it differs; writes that leave the value equal wake
// nobody.
template <class T>
class Watch {
public:
    using Signature = void(boost::system::error_code, std::uint64_t);

    explicit Watch(T initial) : value_(std::move(initial)) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Pending Asio waits complete with operation_aborted.
    ~Watch() {
        for (auto& [id, waiter] : take_waiters()) waiter(boost::asio::error::operation_aborted, version_, true);
    }

    T get() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    // The value together with the version it belongs to.
    std::pair<T, std::uint64_t> snapshot() const {
        std::shared_lock lock(mutex_);
        return {value_, version_};
    }
    std::uint64_t version() const {
        std::shared_lock lock(mutex_);
        return version_;
    }
    // How many asynchronous waits are pending.
    std::size_t waiting() const {
        std::shared_lock lock(mutex_);
        return waiters_.size();
    }

    // Rings `bell` on every change from now on, while the bell lives; a bell already
    // rung by this value is not added twice.
    void ring_on_change(const DoorbellPtr& bell) const { bells_.add(bell); }

    // Replaces the value when it differs; true when it changed.
    bool set(T value) {
        return modify([&](T& current) {
            if (current == value) return false;
            current = std::move(value);
            return true;
        });
    }

    // Runs `change` on the value under the write lock; it returns whether it changed
    // anything, and only then is the version raised and are subscribers woken.
    template <class F>
    bool modify(F&& change) {
        std::map<std::uint64_t, Waiter> woken;
        std::uint64_t version = 0;
        {
            std::unique_lock lock(mutex_);
            if (!std::forward<F>(change)(value_)) return false;
            version = ++version_;
            woken.swap(waiters_);
        }
        changed_.notify_all();
        for (auto& [id, waiter] : woken) waiter({}, version, true);
        bells_.ring_all();
        return true;
    }

    // Blocks until the version differs from `seen` or the time is up; the current version.
    std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
        return version_;
    }

    // Completes with the new version once it differs from `seen` (at once when it
    // already does), on the handler's executor. Cancellable through its slot.
    template <class CompletionToken>
    auto async_wait_for_change(std::uint64_t seen, CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, Signature>(
            [this, seen](auto handler) { this->start_wait(seen, std::move(handler)); }, token);
    }

    // The value and its version once the version differs from `seen`. A cancelled wait
    // (or one outlived by the watch) throws operation_aborted and leaves no waiter behind,
    // so a task may race a fresh wait against a timer on every tick.
    boost::asio::awaitable<std::pair<T, std::uint64_t>> changed(std::uint64_t seen) {
        co_await async_wait_for_change(seen, boost::asio::use_awaitable);
        co_return snapshot();
    }

private:
    // The last argument says whether to detach from the cancellation slot, which must
    // not happen from inside the slot's own handler.
    using Waiter = std::move_only_function<void(boost::system::error_code, std::uint64_t, bool)>;

    template <class Handler>
    static Waiter completion(Handler handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        return [slot, handler = std::move(handler)](boost::system::error_code ec, std::uint64_t version, bool detach) mutable {
            if (detach && slot.is_connected()) slot.clear();
            auto executor = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
            boost::asio::post(executor, [handler = std::move(handler), ec, version]() mutable { std::move(handler)(ec, version); });
        };
    }

    template <class Handler>
    void start_wait(std::uint64_t seen, Handler handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(mutex_);
        if (version_ != seen) {
            const auto version = version_;
            lock.unlock();
            completion(std::move(handler))({}, version, false);
            return;
        }
        const auto id = next_waiter_++;
        if (slot.is_connected()) slot.assign([this, id](boost::asio::cancellation_type) { cancel_wait(id); });
        waiters_.emplace(id, completion(std::move(handler)));
    }

    void cancel_wait(std::uint64_t id) {
        Waiter waiter;
        std::uint64_t version = 0;
        {
            std::unique_lock lock(mutex_);
            const auto found = waiters_.find(id);
            if (found == waiters_.end()) return;
            waiter = std::move(found->second);
            waiters_.erase(found);
            version = version_;
        }
        waiter(boost::asio::error::operation_aborted, version, false);
    }

    std::map<std::uint64_t, Waiter> take_waiters() {
        std::unique_lock lock(mutex_);
        return std::exchange(waiters_, {});
    }

    mutable std::shared_mutex mutex_;
    mutable std::condition_variable_any changed_;
    T value_;
    std::uint64_t version_ = 0;
    std::uint64_t next_waiter_ = 0;
    std::map<std::uint64_t, Waiter> waiters_;
    mutable Listeners bells_;
};

}  // namespace tovrick
