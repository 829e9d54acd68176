#pragma once

// The merge of one receiving lane over every path it arrives on. Ordered lanes
// (control, bulk) deliver strictly in counter order; a video lane delivers decodable
// frames in order, waits for a missing one as long as the round trip suggests, and
// jumps over it once a decodable frame is pending.
//
// A merge is used by one consumer task on its executor's thread; its readers run as
// tasks of their own and reach it through the inbox and the arrival tracker.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <vector>
#include <map>
#include <memory>
#include <optional>

#include "link/merge/arrival_tracker.hpp"
#include "link/merge/lane_opener.hpp"
#include "link/merge/merge_inbox.hpp"
#include "link/merge/merge_types.hpp"
#include "link/merge/path_stream.hpp"

namespace tovrick::link {

struct MergeOptions {
    std::shared_ptr<Clock> clock;  // none: the steady clock
    // Bytes that unfinished video readers of the merge may hold together: room for two of
    // the largest frames, the same key frame on both paths or two large frames in a row.
    std::uint64_t video_reader_budget = 2 * std::uint64_t{kVideoMergeFrameMax};
};

class PathMerge {
public:
    PathMerge(boost::asio::any_io_executor executor, MergeLane lane, std::unique_ptr<LaneOpener> opener,
              std::shared_ptr<PathArrivals> new_paths, MergeOptions options = {});
    ~PathMerge();
    PathMerge(const PathMerge&) = delete;
    PathMerge& operator=(const PathMerge&) = delete;

    // Starts a reader task for one stream of the lane.
    Result<void> spawn_path_reader(std::unique_ptr<PathStream> stream, bool direct);

    // The next merged item; nothing once the merged stream has ended.
    boost::asio::awaitable<Result<std::optional<MergedItem>>> merge_paths();

    // The merge's steps, without waiting (merge_paths runs them in turn).
    ReaderKind register_reader(bool direct);
    Result<void> accept_path_frame(ReaderItem item);
    Result<std::optional<MergedItem>> poll(MergeInstant now);
    std::optional<MergeInstant> video_wake_time() const;
    bool frame_decodable(std::uint64_t counter, std::uint8_t cls, std::uint32_t reference) const;
    bool ended() const;

    void set_rtt_ms(double rtt) noexcept { rtt_ms_ = rtt; }
    const std::shared_ptr<VideoPacketCounts>& counts() const noexcept { return counts_; }
    const std::shared_ptr<ArrivalTracker>& tracker() const noexcept { return tracker_; }
    const MergeLane& lane() const noexcept { return lane_; }

private:
    enum class Relay : std::uint8_t { None, Open, Ended };

    struct PendingFrame {
        Bytes frame;
        std::uint64_t arrival_us = 0;
        bool direct = false;
    };
    struct PendingPacket {
        Bytes packet;
        std::uint8_t cls = 2;
        std::uint32_t reference = 0;
        std::uint32_t seq = 0;
        std::uint64_t arrival_us = 0;
        bool direct = false;
    };

    bool is_video() const noexcept { return lane_.kind == MergeLane::Kind::Video; }
    Result<void> accept_ordered(Bytes frame, const ReaderItem& item);
    Result<void> accept_video(Bytes frame, const ReaderItem& item);
    Result<std::optional<MergedItem>> next_ordered_frame();
    std::optional<MergedItem> next_video_frame(MergeInstant now);
    std::optional<MergedItem> pop_video_frame();
    bool any_pending_decodable() const;
    MergeInstant wait_deadline() const;
    std::uint32_t decoded_frame() const noexcept { return last_delivered_ ? last_delivered_->second : 0; }
    Result<bool> handle_one_event();
    boost::asio::awaitable<void> wait_for_event();
    void start_reader(std::shared_ptr<PathStream> stream, ReaderKind kind);

    boost::asio::any_io_executor executor_;
    MergeLane lane_;
    std::unique_ptr<LaneOpener> opener_;
    std::shared_ptr<PathArrivals> new_paths_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<MergeInbox> inbox_;
    std::shared_ptr<ArrivalTracker> tracker_;
    std::shared_ptr<VideoPacketCounts> counts_ = std::make_shared<VideoPacketCounts>();
    std::vector<std::weak_ptr<PathStream>> streams_;
    std::size_t readers_ = 0;
    bool forwarding_ = false;
    bool more_paths_ = true;  // false from the start when the lane has no channel of streams
    std::uint64_t live_readers_ = 0;
    std::uint64_t next_reader_ = 0;  // numbers this merge's video readers in its tracker

    std::uint64_t next_ = 0;
    std::uint64_t pending_bytes_ = 0;
    std::map<std::uint64_t, PendingFrame> pending_frames_;
    Relay relay_ = Relay::None;

    std::map<std::uint64_t, PendingPacket> pending_packets_;
    std::deque<std::uint32_t> decoded_;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> last_delivered_;
    std::optional<MergeInstant> waiting_since_;
    std::optional<MergeInstant> last_notice_;
    bool stall_reported_ = false;
    std::optional<MergeInstant> oldest_progress_;
    double rtt_ms_ = 100.0;
    std::uint64_t last_pop_us_ = 0;
};

}  // namespace tovrick::link
