#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "base/error.hpp"

namespace tovrick::netlab {

// A thread inside one network namespace, running its own io_context.
//
// The network namespace belongs to the thread, not the process: after setns(2) every
// socket this thread opens lives in the namespace, and keeps living there whoever
// uses it later. So one test process can hold the server and both machines, each on
// a thread of its own, share the library code and its results directly, and fail
// with ordinary assertions — no helper processes to start, synchronise and reap.
// Whatever opens sockets (servers, endpoints, connections, route queries) must run
// here, through `spawn` or `call`.
class NetnsThread {
public:
    static Result<std::unique_ptr<NetnsThread>> enter(const std::string& netns);
    // Lets the work still queued run for a moment (closes finish), then stops.
    ~NetnsThread();

    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Starts `body` (a callable returning awaitable<void>) on `ex`, an executor of this
    // thread; its exception, if any, comes back through the future.
    template <class F>
    std::future<void> spawn(const boost::asio::any_io_executor& ex, F body) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        boost::asio::co_spawn(ex, std::move(body), [done](std::exception_ptr e) {
            if (e) done->set_exception(e);
            else done->set_value();
        });
        return finished;
    }
    template <class F>
    std::future<void> spawn(F body) {
        return spawn(executor(), std::move(body));
    }

    // Runs a plain function on `ex`, an executor of this thread, and returns its result.
    template <class F>
    auto call(const boost::asio::any_io_executor& ex, F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        boost::asio::post(ex, [&task] { task(); });
        return result.get();
    }
    template <class F>
    auto call(F f) -> decltype(f()) {
        return call(executor(), std::move(f));
    }

private:
    NetnsThread() = default;

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::atomic<bool> quitting_{false};
    std::thread thread_;
};

}  // namespace tovrick::netlab
