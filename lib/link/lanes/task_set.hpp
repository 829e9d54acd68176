#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <vector>

namespace tovrick::link {

struct TaskState;

// A spawned coroutine that can be aborted (terminal cancellation) and asked whether it
// has ended. Dropping the handle leaves the task running.
class TaskHandle {
public:
    explicit TaskHandle(std::shared_ptr<TaskState> state) : state_(std::move(state)) {}
    void abort() const;
    bool done() const;
    // Until the task has ended, however it ended. One waiter at a time; a wait that is
    // cancelled takes nothing, so it may be raced against a deadline.
    boost::asio::awaitable<void> join() const;

private:
    std::shared_ptr<TaskState> state_;
};

TaskHandle spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

// The tasks one owner started; they are aborted when the owner lets go of the set.
class TaskSet {
public:
    explicit TaskSet(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet() { abort_all(); }

    void spawn(boost::asio::awaitable<void> task);
    void abort_all();

private:
    boost::asio::any_io_executor executor_;
    std::vector<TaskHandle> tasks_;
};

}  // namespace tovrick::link
