#pragma once

// Everything that reaches a merge's consumer from its own tasks: reader items (bounded,
// so a slow consumer stops its readers), finished reader tasks and incoming streams,
// with one doorbell the consumer waits on.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "base/doorbell.hpp"
#include "link/merge/merge_types.hpp"
#include "link/merge/path_stream.hpp"

namespace tovrick::link {

class MergeInbox {
public:
    MergeInbox(const boost::asio::any_io_executor& executor, std::size_t capacity)
        : frames_(executor, capacity), doorbell_(executor) {}

    // Waits for room, then hands the item in.
    boost::asio::awaitable<void> put(ReaderItem item);
    std::optional<ReaderItem> take_item();

    // A reader task ended: null when it returned, else its failure.
    void reader_finished(std::exception_ptr failure);
    std::optional<std::exception_ptr> take_finished();

    // An incoming stream, or nothing once the lane's channel closed.
    void incoming(std::optional<PathArrival> stream);
    std::optional<std::optional<PathArrival>> take_incoming();

    boost::asio::awaitable<void> wait();
    // The merge is gone: waiting readers fail, later items are refused.
    void close();
    bool closed() const { return closed_.load(); }
    boost::asio::any_io_executor executor() { return doorbell_.executor(); }

private:
    void ring() { doorbell_.ring(); }

    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ReaderItem)> frames_;
    Doorbell doorbell_;
    std::mutex mutex_;
    std::deque<std::exception_ptr> finished_;
    std::deque<std::optional<PathArrival>> incoming_;
    std::atomic<bool> closed_{false};
};

}  // namespace tovrick::link
