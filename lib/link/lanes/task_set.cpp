/*
 * Starts coroutines as tasks that run on their own and can be cancelled, queried and awaited
 * through handles. The handle and the completion handler share one TaskState, so it outlives
 * whichever of them goes first. The completion handler sets the done flag and closes the queue,
 * which is what lets join return.
 */
#include "link/lanes/task_set.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <variant>

#include "base/unbounded_queue.hpp"

namespace tovrick::link {

struct TaskState {
    // executor is declared before ended, so ended is built from the member that has already taken
    // over ex.
    explicit TaskState(boost::asio::any_io_executor ex) : executor(std::move(ex)), ended(executor) {}
    boost::asio::any_io_executor executor;
    boost::asio::cancellation_signal signal;
    std::atomic<bool> done{false};
    UnboundedQueue<std::monostate> ended;  // closed when the task ends
};

void TaskHandle::abort() const {
    // The signal is emitted on the task's own executor, where its operations run.
    boost::asio::post(state_->executor, [state = state_] {
        // An abort that reaches the executor after the task's end does nothing.
        if (!state->done) state->signal.emit(boost::asio::cancellation_type::terminal);
    });
}

bool TaskHandle::done() const { return state_->done; }

boost::asio::awaitable<void> TaskHandle::join() const {
    const auto state = state_;  // the handle may go while the wait goes on
    co_await state->ended.ready();
}

TaskHandle spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task) {
    auto state = std::make_shared<TaskState>(executor);
    // The handler ignores the exception it is given, so a task that throws ends like one that
    // returns. Its copy of state also keeps the signal alive while the slot is bound.
    boost::asio::co_spawn(executor, std::move(task),
                          boost::asio::bind_cancellation_slot(state->signal.slot(),
                                                              [state](const std::exception_ptr&) {
                                                                  state->done = true;
                                                                  state->ended.close();
                                                              }));
    return TaskHandle(std::move(state));
}

void TaskSet::spawn(boost::asio::awaitable<void> task) {
    // Ended tasks are swept out here, so a long-lived set does not keep a handle for each task it
    // ever ran.
    std::erase_if(tasks_, [](const TaskHandle& t) { return t.done(); });
    tasks_.push_back(spawn_task(executor_, std::move(task)));
}

void TaskSet::abort_all() {
    for (const auto& t : tasks_) t.abort();
    tasks_.clear();
}

}  // namespace tovrick::link
