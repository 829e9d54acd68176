#include "link/glue/lane_path_stream.hpp"

namespace tovrick::link {

boost::asio::awaitable<void> feed_merge_paths(ChannelReceiver<LaneStream> lane, std::shared_ptr<PathArrivals> paths) {
    for (;;) {
        auto next = co_await lane.receive();
        if (!next) break;
        paths->try_push(path_arrival(std::move(*next)));
    }
    paths->close();
}

}  // namespace tovrick::link
