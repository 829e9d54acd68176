#pragma once

#include <array>
#include <vector>

#include "link/lanes/lane_transport.hpp"
#include "link/secure/handshake_stream.hpp"

namespace tovrick::link {

// The handshake over a session's two control lanes, whatever their transport: frames
// from the peer's lane, bytes onto ours. It reads no byte past a frame, so the lanes
// carry on with the sealed frames once the handshake is done. The frame being read lives
// here, not in the reading coroutine, so a read that meets its deadline loses no byte.
class LaneHandshakeStream final : public HandshakeStream {
public:
    LaneHandshakeStream(LaneRecvStream& recv, LaneSendStream& send, Clock& clock)
        : recv_(recv), send_(send), clock_(clock) {}

    boost::asio::awaitable<HandshakeIoResult<void>> write_all(std::span<const std::uint8_t> bytes,
                                                         std::chrono::milliseconds deadline) override;
    boost::asio::awaitable<HandshakeIoResult<std::vector<std::uint8_t>>> read_frame(
        std::uint32_t max_body, std::chrono::milliseconds deadline) override;

    LaneSendStream& sending() const noexcept { return send_; }

private:
    boost::asio::awaitable<HandshakeIoResult<std::vector<std::uint8_t>>> read_frame_now(std::uint32_t max_body);

    LaneRecvStream& recv_;
    LaneSendStream& send_;
    Clock& clock_;
    std::array<std::uint8_t, 4> len_{};
    std::size_t len_have_ = 0;
    bool in_body_ = false;
    std::vector<std::uint8_t> body_;
    std::size_t body_have_ = 0;
};

}  // namespace tovrick::link
