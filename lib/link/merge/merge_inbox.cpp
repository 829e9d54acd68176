/*
 * Passes reader items through a bounded channel, and finished tasks and incoming streams through
 * two deques under one mutex. Producers store their entry before they ring, so a consumer woken by
 * the bell finds it. The take methods do not wait for an entry and return nothing when there is
 * none.
 */
#include "link/merge/merge_inbox.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace tovrick::link {

namespace asio = boost::asio;

asio::awaitable<void> MergeInbox::put(ReaderItem item) {
    // Throws when the channel is closed, so the bell is not rung for an item that was refused.
    co_await frames_.async_send(boost::system::error_code{}, std::move(item), asio::use_awaitable);
    ring();
}

std::optional<ReaderItem> MergeInbox::take_item() {
    std::optional<ReaderItem> taken;
    (void)frames_.try_receive([&](boost::system::error_code, ReaderItem item) { taken = std::move(item); });
    return taken;
}

void MergeInbox::reader_finished(std::exception_ptr failure) {
    {
        const std::lock_guard lock(mutex_);
        finished_.push_back(std::move(failure));
    }
    ring();
}

// An empty optional means no task end is queued; a null pointer inside it is a task that returned
// normally.
std::optional<std::exception_ptr> MergeInbox::take_finished() {
    const std::lock_guard lock(mutex_);
    if (finished_.empty()) return std::nullopt;
    auto failure = std::move(finished_.front());
    finished_.pop_front();
    return failure;
}

void MergeInbox::incoming(std::optional<PathArrival> stream) {
    {
        const std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(stream));
    }
    ring();
}

// The outer optional tells whether anything was queued, the inner one whether it is a stream or
// the notice that the channel closed.
std::optional<std::optional<PathArrival>> MergeInbox::take_incoming() {
    const std::lock_guard lock(mutex_);
    if (incoming_.empty()) return std::nullopt;
    auto stream = std::move(incoming_.front());
    incoming_.pop_front();
    return stream;
}

void MergeInbox::close() {
    // Set before the channel closes, so a reader whose put fails on the close already sees
    // closed() as true.
    closed_ = true;
    frames_.close();
}

asio::awaitable<void> MergeInbox::wait() {
    co_await doorbell_.wait();
}

}  // namespace tovrick::link
