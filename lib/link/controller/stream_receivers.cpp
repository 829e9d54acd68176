#include "link/controller/stream_receivers.hpp"

#include <algorithm>

namespace tovrick::link {
namespace {

namespace asio = boost::asio;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

asio::awaitable<void> run_stream_receiver(std::shared_ptr<PathMerge> merge, std::uint8_t stream,
                                          std::shared_ptr<SharedStats> stats,
                                          std::shared_ptr<FromHostChannel> channel) {
    for (;;) {
        const auto rtt = stats->with([](const SessionStats& s) { return s.rtt_ms; });
        if (rtt) merge->set_rtt_ms(*rtt);
        auto next = co_await merge->merge_paths();
        FromHost item = from_host::ReceiverDone{};
        if (!next) {
            item = from_host::Failed{std::move(next.error())};
        } else if (*next) {
            item = from_merged_item(stream, std::move(**next));
        }
        const bool last = !next || !*next;
        if (!co_await channel->push(std::move(item)) || last) co_return;
    }
}

}  // namespace

FromHost from_merged_item(std::uint8_t stream, MergedItem item) {
    return std::visit(Overloaded{
                          [&](Delivered& d) -> FromHost {
                              return from_host::Video{std::move(d.plaintext), stream, d.direct, d.time_us};
                          },
                          [&](Skipped& s) -> FromHost { return from_host::FrameDone{stream, s.frame, s.time_us}; },
                          [&](Missing& m) -> FromHost { return from_host::FrameLost{stream, m.decoded}; },
                          [&](Waiting& w) -> FromHost { return from_host::NeedKeyframe{stream, w.decoded}; },
                      },
                      item);
}

std::shared_ptr<FromHostChannel> spawn_receivers(const asio::any_io_executor& executor,
                                                 std::vector<std::shared_ptr<PathMerge>> merges,
                                                 std::shared_ptr<SharedStats> stats, TaskSet& tasks) {
    auto channel = std::make_shared<FromHostChannel>(executor, std::max<std::size_t>(2, 2 * merges.size()));
    for (std::size_t i = 0; i < merges.size(); ++i) {
        auto receiver = run_stream_receiver(std::move(merges[i]), static_cast<std::uint8_t>(i), stats, channel);
        tasks.spawn(std::move(receiver));
    }
    return channel;
}

}  // namespace tovrick::link
