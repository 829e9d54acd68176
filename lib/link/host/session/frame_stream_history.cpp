#include "link/host/session/frame_stream_history.hpp"

#include <vector>

namespace tovrick::link {

// Stream handles are let go after the lock is released: a stream's teardown may reach
// into its connection.
void FrameStreamHistory::track_frame_stream(std::uint32_t frame, LaneSendPtr stream) {
    LaneSendPtr evicted;
    {
        std::lock_guard lock(mutex_);
        if (entries_.size() == capacity) {
            evicted = std::move(entries_.front().stream);
            entries_.pop_front();
        }
        entries_.push_back({frame, std::move(stream)});
    }
}

std::size_t FrameStreamHistory::release_through(std::uint32_t seq) {
    std::vector<LaneSendPtr> released;
    std::lock_guard lock(mutex_);
    while (!entries_.empty() && !frame_after(entries_.front().frame, seq)) {
        released.push_back(std::move(entries_.front().stream));
        entries_.pop_front();
    }
    return released.size();
}

std::size_t FrameStreamHistory::abandon_frames_after(std::uint32_t decoded) {
    std::vector<LaneSendPtr> abandoned;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](Entry& e) {
            if (!frame_after(e.frame, decoded)) return false;
            abandoned.push_back(std::move(e.stream));
            return true;
        });
    }
    for (auto& stream : abandoned)
        if (stream) stream->reset(0);
    return abandoned.size();
}

std::size_t FrameStreamHistory::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace tovrick::link
