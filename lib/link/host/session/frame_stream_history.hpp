#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "link/lanes/lane_transport.hpp"

namespace tovrick::link {

// Whether frame number `a` comes after `b`, by wrapping 32-bit difference.
constexpr bool frame_after(std::uint32_t a, std::uint32_t b) noexcept {
    return static_cast<std::int32_t>(a - b) >= 1;
}

// The frame streams of one video stream that the controller has not acknowledged yet,
// so that frames made useless by a loss can be abandoned. Shared by the media writer
// (adds) and the receive loop (releases, abandons); each operation takes the lock once.
class FrameStreamHistory {
public:
    static constexpr std::size_t capacity = 128;

    // A full ring first lets its oldest stream go without a reset.
    void track_frame_stream(std::uint32_t frame, LaneSendPtr stream);
    // Lets go of the oldest streams up to the first one after `seq`.
    std::size_t release_through(std::uint32_t seq);
    // Resets (code 0) and removes every stream after `decoded`; the number removed.
    std::size_t abandon_frames_after(std::uint32_t decoded);
    std::size_t size() const;

private:
    struct Entry {
        std::uint32_t frame;
        LaneSendPtr stream;
    };
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
};

}  // namespace tovrick::link
