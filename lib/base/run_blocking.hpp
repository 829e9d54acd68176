#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovrick {

// Runs `f` on `pool` (a blocking pool, never the async threads) and resumes the caller
// with its result; what `f` throws is thrown to the caller. Pass a named callable: g++ 12
// mis-destroys a temporary passed by value into a coroutine in a co_await.
//
// The caller's cancellation is not passed on: a blocking call can't be interrupted, and a
// coroutine spawned on the pool that is cancelled while it runs throws from its own last
// step (the hop back to the caller) out of the pool's thread, which ends the process. A
// caller cancelled meanwhile resumes with the result once `f` returns, and meets the
// cancellation at its next wait.
template <class F>
auto run_blocking(boost::asio::any_io_executor pool, F f) -> boost::asio::awaitable<decltype(f())> {
    // Named for the same reason: spawned as a temporary, its captures are destroyed twice.
    auto task = [f = std::move(f)]() mutable -> boost::asio::awaitable<decltype(f())> { co_return f(); };
    co_return co_await boost::asio::co_spawn(
        pool, std::move(task),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

}  // namespace tovrick
