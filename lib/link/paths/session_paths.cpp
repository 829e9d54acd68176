#include "link/paths/session_paths.hpp"

namespace tovrick::link {

void SessionPaths::set_direct_path(std::shared_ptr<PathConnection> direct, std::optional<FrameSender> frames) {
    std::optional<FrameSender> released;
    std::shared_ptr<PathConnection> previous;
    {
        const std::lock_guard lock(mutex_);
        media_.set(nullptr);
        previous = std::exchange(direct_, std::move(direct));
        released = std::exchange(frames_, std::move(frames));
        direct_watch_.set(direct_);
    }
}

std::shared_ptr<PathConnection> SessionPaths::current_direct_path() const {
    const std::lock_guard lock(mutex_);
    return direct_;
}

bool SessionPaths::set_media_path(bool direct) {
    const std::lock_guard lock(mutex_);
    const bool want = direct && direct_;
    media_.set(want ? direct_ : nullptr);
    return want;
}

bool SessionPaths::give_up_media(const std::shared_ptr<PathConnection>& failed) {
    const std::lock_guard lock(mutex_);
    if (!failed || media_.get() != failed) return false;
    media_.set(nullptr);
    direct_failures_.set(direct_failures_.get() + 1);
    return true;
}

void SessionPaths::mirror_frame(const SharedBytes& frame) {
    const std::lock_guard lock(mutex_);
    if (!direct_ || !frames_) return;
    if (frames_->try_send(frame) == FrameOffer::closed) frames_.reset();
}

bool SessionPaths::mirroring() const {
    const std::lock_guard lock(mutex_);
    return frames_.has_value();
}

boost::asio::awaitable<void> run_path(std::unique_ptr<PathSendStream> stream, FrameReceiver frames) {
    while (auto frame = co_await frames.receive()) {
        if (!co_await stream->write_chunks(**frame)) co_return;
    }
    co_await stream->finish();
}

}  // namespace tovrick::link
