#pragma once

#include <chrono>
#include <optional>

#include "link/glue/lane_handshake_stream.hpp"
#include "link/lanes/lane_table.hpp"

namespace tovrick::link {

inline constexpr std::chrono::seconds kPeerLaneWait{10};

// The host's end of the handshake on the control lanes: ours is open from the start;
// the controller's lane is awaited (10 s) when the handshake first reads from it.
class HostControlLanes final : public HandshakeStream {
public:
    HostControlLanes(ChannelReceiver<LaneStream>& incoming, LaneSendStream& out, Clock& clock);

    boost::asio::awaitable<HandshakeIoResult<void>> write_all(std::span<const std::uint8_t> bytes,
                                                         std::chrono::milliseconds deadline) override;
    boost::asio::awaitable<HandshakeIoResult<std::vector<std::uint8_t>>> read_frame(
        std::uint32_t max_body, std::chrono::milliseconds deadline) override;

    // The controller's lane, if it came; the stream is past the frames read so far.
    std::optional<LaneStream> take_peer_lane();

private:
    boost::asio::awaitable<HandshakeIoResult<void>> await_peer_lane();

    ChannelReceiver<LaneStream>& incoming_;
    Clock& clock_;
    std::optional<LaneStream> peer_;
    // Writes only until the peer's lane came: its receiving side is never read.
    class NoReads;
    std::unique_ptr<LaneRecvStream> no_reads_;
    std::optional<LaneHandshakeStream> lanes_;
};

}  // namespace tovrick::link
