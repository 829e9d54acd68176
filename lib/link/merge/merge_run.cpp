#include "link/merge/path_merge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/detached.hpp>

#include "link/merge/path_reader.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;

std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

asio::awaitable<void> forward_streams(std::shared_ptr<PathArrivals> streams, std::shared_ptr<MergeInbox> inbox) {
    for (;;) {
        auto stream = co_await streams->receive();
        if (inbox->closed()) co_return;  // the merge is gone; the stream is dropped
        const bool closed = !stream;
        inbox->incoming(std::move(stream));
        if (closed) co_return;
    }
}

}  // namespace

PathMerge::PathMerge(asio::any_io_executor executor, MergeLane lane, std::unique_ptr<LaneOpener> opener,
                     std::shared_ptr<PathArrivals> new_paths, MergeOptions options)
    : executor_(std::move(executor)),
      lane_(lane),
      opener_(std::move(opener)),
      new_paths_(std::move(new_paths)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SteadyClock>()),
      inbox_(std::make_shared<MergeInbox>(executor_, lane_.channel_capacity())),
      tracker_(std::make_shared<ArrivalTracker>(clock_, options.video_reader_budget)),
      more_paths_(new_paths_ != nullptr),
      next_(opener_->next_counter()) {}

PathMerge::~PathMerge() {
    inbox_->close();
    for (const auto& weak : streams_)
        if (const auto stream = weak.lock()) stream->stop();
}

void PathMerge::start_reader(std::shared_ptr<PathStream> stream, ReaderKind kind) {
    std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
    streams_.push_back(stream);
    auto task = read_path_frames(std::move(stream), lane_.max_frame_len(), inbox_, kind,
                                 is_video() ? tracker_ : nullptr, clock_);
    asio::co_spawn(executor_, std::move(task),
                   [inbox = inbox_](std::exception_ptr failure) { inbox->reader_finished(std::move(failure)); });
}

Result<void> PathMerge::spawn_path_reader(std::unique_ptr<PathStream> stream, bool direct) {
    if (!is_video() && !direct) {
        if (relay_ != Relay::None) return fail("the relay opened " + lane_.name() + " twice");
        relay_ = Relay::Open;
    }
    const ReaderKind kind = register_reader(direct);
    ++readers_;
    start_reader(std::move(stream), kind);
    return {};
}

// One event from the merge's own tasks, in a fixed order; false when none was ready.
Result<bool> PathMerge::handle_one_event() {
    if (readers_ > 0) {
        if (auto finished = inbox_->take_finished()) {
            --readers_;
            if (*finished) return fail("session stream reader failed", Error{failure_text(*finished)});
            return true;
        }
    }
    if (auto item = inbox_->take_item()) {
        if (auto accepted = accept_path_frame(std::move(*item)); !accepted) return std::unexpected(accepted.error());
        return true;
    }
    if (more_paths_) {
        if (auto incoming = inbox_->take_incoming()) {
            if (!*incoming) {
                more_paths_ = false;
                return true;
            }
            if (auto spawned = spawn_path_reader(std::move((*incoming)->stream), (*incoming)->direct); !spawned)
                return std::unexpected(spawned.error());
            return true;
        }
    }
    return false;
}

asio::awaitable<void> PathMerge::wait_for_event() {
    using namespace asio::experimental::awaitable_operators;
    const auto wake = is_video() ? video_wake_time() : std::nullopt;
    if (!wake) {
        co_await inbox_->wait();
        co_return;
    }
    const MergeInstant at = *wake;
    (void)co_await (inbox_->wait() || clock_->sleep_until(at));
}

asio::awaitable<Result<std::optional<MergedItem>>> PathMerge::merge_paths() {
    if (!forwarding_ && new_paths_) {
        forwarding_ = true;
        asio::co_spawn(executor_, forward_streams(new_paths_, inbox_), asio::detached);
    }
    for (;;) {
        auto next = poll(clock_->now());
        if (!next || *next) co_return next;
        if (ended()) co_return std::nullopt;
        auto handled = handle_one_event();
        if (!handled) co_return std::unexpected(handled.error());
        if (!*handled) co_await wait_for_event();
    }
}

}  // namespace tovrick::link
