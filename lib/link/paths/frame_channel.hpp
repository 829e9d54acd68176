#pragma once

// A channel of shared frames with a fixed number of places, offered to without waiting
// and drained by one writer: the direct path's mirrored control-lane frames (64 places),
// a video stream's encoded frames and the session's audio packets. It ends for the writer once every
// sender is released and what was queued has been taken; it is closed for senders once
// the writer is gone.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "link/paths/path_interfaces.hpp"

namespace tovrick::link {

inline constexpr std::size_t kFrameChannelPlaces = 64;

enum class FrameOffer : std::uint8_t { queued, full, closed };

class FrameChannel;

// A sending end; copies share it, and the channel ends when the last copy goes.
class FrameSender {
public:
    FrameOffer try_send(SharedBytes frame) const;

private:
    friend std::pair<FrameSender, class FrameReceiver> make_frame_channel(const boost::asio::any_io_executor&,
                                                                          std::size_t);
    struct Token;
    std::shared_ptr<Token> token_;
};

class FrameReceiver {
public:
    FrameReceiver(FrameReceiver&&) noexcept = default;
    FrameReceiver& operator=(FrameReceiver&&) noexcept = default;
    ~FrameReceiver();

    // The next frame; nothing once every sender is gone and the queue is empty.
    boost::asio::awaitable<std::optional<SharedBytes>> receive();

private:
    friend std::pair<FrameSender, FrameReceiver> make_frame_channel(const boost::asio::any_io_executor&,
                                                                    std::size_t);
    explicit FrameReceiver(std::shared_ptr<FrameChannel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<FrameChannel> channel_;
};

// `places` must be above 0.
std::pair<FrameSender, FrameReceiver> make_frame_channel(const boost::asio::any_io_executor& executor,
                                                         std::size_t places = kFrameChannelPlaces);

}  // namespace tovrick::link
