#pragma once

#include <boost/asio/awaitable.hpp>

#include "link/lanes/lane_table.hpp"
#include "link/merge/path_stream.hpp"
#include "link/paths/path_interfaces.hpp"

namespace tovrick::link {

// A merge's view of an incoming lane stream. Stopping it tells the peer with code 0;
// the transport ends a read waiting on a stopped stream.
class LanePathStream final : public PathStream {
public:
    explicit LanePathStream(LaneRecvPtr stream) : stream_(std::move(stream)) {}

    boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
        return stream_->read_some(into);
    }
    void stop() override { stream_->stop(0); }

private:
    LaneRecvPtr stream_;
};

// The direct path's writer over the control lane opened on a direct connection.
class LanePathSendStream final : public PathSendStream {
public:
    explicit LanePathSendStream(LaneSendPtr stream) : stream_(std::move(stream)) {}

    boost::asio::awaitable<Result<void>> write_chunks(std::span<const std::uint8_t> bytes) override {
        return stream_->write_all(bytes);
    }
    boost::asio::awaitable<void> finish() override {
        stream_->finish();
        co_return;
    }

private:
    LaneSendPtr stream_;
};

// A lane channel item as a merge takes it.
inline PathArrival path_arrival(LaneStream lane) {
    return {std::make_unique<LanePathStream>(std::move(lane.stream)), lane.direct};
}

// Hands every stream of a lane channel to the lane's merge, then ends the merge's
// paths when the channel has ended.
boost::asio::awaitable<void> feed_merge_paths(ChannelReceiver<LaneStream> lane, std::shared_ptr<PathArrivals> paths);

}  // namespace tovrick::link
