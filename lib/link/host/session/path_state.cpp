#include "link/host/session/path_state.hpp"

#include "link/glue/lane_path_stream.hpp"

namespace tovrick::link {

Result<std::shared_ptr<PathMerge>> new_path_state(const boost::asio::any_io_executor& executor,
                                                  std::shared_ptr<Clock> clock, MergeLane lane,
                                                  std::unique_ptr<LaneOpener> opener,
                                                  ChannelReceiver<LaneStream> incoming,
                                                  std::optional<LaneStream> first, TaskSet& feeds) {
    auto arrivals = std::make_shared<PathArrivals>(executor);
    auto merge = std::make_shared<PathMerge>(executor, lane, std::move(opener), arrivals, MergeOptions{std::move(clock)});
    if (first) {
        auto started = merge->spawn_path_reader(std::make_unique<LanePathStream>(std::move(first->stream)), first->direct);
        if (!started) return std::unexpected(std::move(started.error()));
    }
    feeds.spawn(feed_merge_paths(std::move(incoming), std::move(arrivals)));
    return merge;
}

}  // namespace tovrick::link
