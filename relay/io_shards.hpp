#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace tovrick::relay {

// io_contexts of one thread each. The server spreads its connections over them, so all
// of one connection's handlers run on one thread: a datagram passing through wakes at
// most the thread of the connection it leaves on, never a pool's next idle thread.
class IoShards {
public:
    explicit IoShards(unsigned count);
    // Stops the contexts and joins their threads, then shuts every context down before
    // any is freed: a handler of one may hold an object of another.
    ~IoShards();
    IoShards(const IoShards&) = delete;
    IoShards& operator=(const IoShards&) = delete;

    std::vector<boost::asio::any_io_executor> executors() const;
    boost::asio::io_context& first();
    // Every context on a thread of its own.
    void start();
    // The first context on the calling thread, the others on threads of their own, until
    // `stop`; returns once every thread has ended.
    void run();
    // From any thread; returns at once.
    void stop();
    // Until the threads have ended; never from one of them.
    void join() { threads_.clear(); }

private:
    struct Context;
    void spawn(std::size_t index);

    std::vector<std::unique_ptr<Context>> contexts_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
    std::vector<std::jthread> threads_;
};

}  // namespace tovrick::relay
