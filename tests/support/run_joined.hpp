#pragma once

// Runs a test's coroutine to its end on an io_context the test drives. A body that
// overruns its time is cancelled and still run until it has ended, so a failing test
// fails with its message and never leaves a coroutine on a stack that is gone.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace tovrick::testing_support {

namespace asio = boost::asio;

// How long a cancelled body may take to unwind before the process gives up on it.
inline constexpr std::chrono::seconds kUnwindLimit{30};

// Runs `io` until `done` holds or `limit` of real time passed; whether `done` held.
template <class Done>
bool run_io_until(asio::io_context& io, const Done& done, std::chrono::steady_clock::duration limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
        if (io.stopped()) io.restart();
        io.run_one_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Runs `body` on `where` (an executor of `io`) until it ends; what it threw comes back in
// `thrown`. After `limit` the body is cancelled and run to its end, and the result is
// false; a body that ignores its cancellation ends the process with `what`.
template <class Executor, class Body>
bool run_joined(asio::io_context& io, const Executor& where, Body body, std::chrono::steady_clock::duration limit,
                std::exception_ptr& thrown, const std::string& what = "timed out") {
    bool done = false;
    asio::cancellation_signal cancel;
    asio::co_spawn(where, std::move(body),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                       done = true;
                       thrown = std::move(e);
                   }));
    if (run_io_until(io, [&] { return done; }, limit)) return true;
    asio::post(where, [&] { cancel.emit(asio::cancellation_type::terminal); });
    if (!run_io_until(io, [&] { return done; }, kUnwindLimit)) {
        std::fprintf(stderr, "%s, and the test body did not stop when cancelled\n", what.c_str());
        std::abort();
    }
    thrown = nullptr;  // what a cancelled body throws is its cancellation
    return false;
}

}  // namespace tovrick::testing_support
