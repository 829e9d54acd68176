#include "link/host/session/host_control_lanes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tovrick::link {

using namespace boost::asio::experimental::awaitable_operators;

class HostControlLanes::NoReads final : public LaneRecvStream {
public:
    boost::asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t>) override {
        co_return fail("Bug: the controller's lane was read before it came");
    }
    boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t>) override {
        co_return fail("Bug: the controller's lane was read before it came");
    }
    void stop(std::uint32_t) override {}
};

HostControlLanes::HostControlLanes(ChannelReceiver<LaneStream>& incoming, LaneSendStream& out, Clock& clock)
    : incoming_(incoming), clock_(clock), no_reads_(std::make_unique<NoReads>()) {
    lanes_.emplace(*no_reads_, out, clock);
}

boost::asio::awaitable<HandshakeIoResult<void>> HostControlLanes::write_all(std::span<const std::uint8_t> bytes,
                                                                       std::chrono::milliseconds deadline) {
    co_return co_await lanes_->write_all(bytes, deadline);
}

boost::asio::awaitable<HandshakeIoResult<void>> HostControlLanes::await_peer_lane() {
    auto raced = co_await (incoming_.receive() || clock_.sleep_until(clock_.now() + kPeerLaneWait));
    if (raced.index() == 1)
        co_return std::unexpected(StreamFailure{StreamFault::failed, Error{"the peer didn't open its lane"}});
    auto& lane = std::get<0>(raced);
    if (!lane) co_return std::unexpected(StreamFailure{StreamFault::failed, Error{"the session ended"}});
    peer_ = std::move(*lane);
    // Same outgoing lane; the new stream reads the controller's lane from its start.
    LaneSendStream& out = lanes_->sending();
    lanes_.emplace(*peer_->stream, out, clock_);
    co_return HandshakeIoResult<void>{};
}

boost::asio::awaitable<HandshakeIoResult<std::vector<std::uint8_t>>> HostControlLanes::read_frame(
    std::uint32_t max_body, std::chrono::milliseconds deadline) {
    if (!peer_) {
        auto came = co_await await_peer_lane();
        if (!came) co_return std::unexpected(std::move(came.error()));
    }
    co_return co_await lanes_->read_frame(max_body, deadline);
}

std::optional<LaneStream> HostControlLanes::take_peer_lane() {
    if (peer_) lanes_.emplace(*no_reads_, lanes_->sending(), clock_);
    return std::exchange(peer_, std::nullopt);
}

}  // namespace tovrick::link
