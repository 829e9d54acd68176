#include "link/host/session/file_sink.hpp"

#include "link/host/session/host_send.hpp"

namespace tovrick::link {

bool FileSink::deliver_file_msg(proto::FileMsg message) {
    std::optional<SessionQueueHandle> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_;
    }
    if (!queue) return false;
    return send_host_msg(*queue, proto::host_msg::Files{std::move(message)}).has_value();
}

void FileSink::detach_file_sink() {
    std::optional<SessionQueueHandle> released;
    std::lock_guard lock(mutex_);
    released = std::exchange(queue_, std::nullopt);
}

}  // namespace tovrick::link
