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
#include <memory>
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

    explicit Watch(T initial) : core_(std::make_shared<Core>(std::move(initial))) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Pending Asio waits complete with operation_aborted.
    ~Watch() {
        std::uint64_t version = 0;
        auto waiters = core_->take_waiters(version);
        for (auto& [id, waiter] : waiters) waiter(boost::asio::error::operation_aborted, version, true);
    }

    T get() const {
        std::shared_lock lock(core_->mutex);
        return core_->value;
    }
    // The value together with the version it belongs to.
    std::pair<T, std::uint64_t> snapshot() const {
        std::shared_lock lock(core_->mutex);
        return {core_->value, core_->version};
    }
    std::uint64_t version() const {
        std::shared_lock lock(core_->mutex);
        return core_->version;
    }
    // How many asynchronous waits are pending.
    std::size_t waiting() const {
        std::shared_lock lock(core_->mutex);
        return core_->waiters.size();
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
            std::unique_lock lock(core_->mutex);
            if (!std::forward<F>(change)(core_->value)) return false;
            version = ++core_->version;
            woken.swap(core_->waiters);
        }
        core_->changed.notify_all();
        for (auto& [id, waiter] : woken) waiter({}, version, true);
        bells_.ring_all();
        return true;
    }

    // Blocks until the version differs from `seen` or the time is up; the current version.
    std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(core_->mutex);
        core_->changed.wait_for(lock, timeout, [&] { return core_->version != seen; });
        return core_->version;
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

    // Shared with the waits' cancellation handlers, which may run after the watch is gone.
    struct Core {
        explicit Core(T initial) : value(std::move(initial)) {}

        std::map<std::uint64_t, Waiter> take_waiters(std::uint64_t& current) {
            std::unique_lock lock(mutex);
            current = version;
            return std::exchange(waiters, {});
        }

        void cancel_wait(std::uint64_t id) {
            Waiter waiter;
            std::uint64_t current = 0;
            {
                std::unique_lock lock(mutex);
                const auto found = waiters.find(id);
                if (found == waiters.end()) return;
                waiter = std::move(found->second);
                waiters.erase(found);
                current = version;
            }
            waiter(boost::asio::error::operation_aborted, current, false);
        }

        mutable std::shared_mutex mutex;
        mutable std::condition_variable_any changed;
        T value;
        std::uint64_t version = 0;
        std::uint64_t next_waiter = 0;
        std::map<std::uint64_t, Waiter> waiters;
    };

    // A slot is not thread-safe: it is let go on the handler's executor, where its owner
    // may be emitting on it, never on the thread that changed the value. A handler left
    // in the slot after a cancellation only holds the core weakly.
    template <class Handler>
    static Waiter completion(Handler handler) {
        return [handler = std::move(handler)](boost::system::error_code ec, std::uint64_t version, bool detach) mutable {
            auto executor = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
            boost::asio::post(executor, [handler = std::move(handler), ec, version, detach]() mutable {
                auto slot = boost::asio::get_associated_cancellation_slot(handler);
                if (detach && slot.is_connected()) slot.clear();
                std::move(handler)(ec, version);
            });
        };
    }

    template <class Handler>
    void start_wait(std::uint64_t seen, Handler handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(core_->mutex);
        if (core_->version != seen) {
            const auto version = core_->version;
            lock.unlock();
            completion(std::move(handler))({}, version, false);
            return;
        }
        const auto id = core_->next_waiter++;
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<Core>(core_), id](boost::asio::cancellation_type) {
                if (const auto core = weak.lock()) core->cancel_wait(id);
            });
        }
        core_->waiters.emplace(id, completion(std::move(handler)));
    }

    std::shared_ptr<Core> core_;
    mutable Listeners bells_;
};

}  // namespace tovrick
