#pragma once

#include <mutex>
#include <optional>

#include "link/queue/session_queue.hpp"
#include "proto/clipboard_files_msg.hpp"

namespace tovrick::link {

// The clipboard-file service's outlet into the session's send queue, until detached.
class FileSink {
public:
    explicit FileSink(SessionQueueHandle queue) : queue_(std::move(queue)) {}

    // Whether the message was queued: false when detached, or the queue is full, closed
    // or refuses the size (the caller retries a full queue).
    bool deliver_file_msg(proto::FileMsg message);
    // Later deliveries return false.
    void detach_file_sink();

private:
    std::mutex mutex_;
    std::optional<SessionQueueHandle> queue_;
};

}  // namespace tovrick::link
