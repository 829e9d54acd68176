#include "link/merge/path_merge.hpp"

#include <algorithm>

#include "base/trace.hpp"
#include "link/media/le_bytes.hpp"
#include "link/media/media_header.hpp"

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "tovrick_link::merge";
constexpr std::size_t kSealedMin = 24;
constexpr std::uint64_t kOrderedPendingMax = 8u << 20;
constexpr std::uint64_t kVideoPendingMax = 32u << 20;
constexpr std::size_t kVideoPendingCount = 63;
constexpr std::size_t kDecodedRing = 1024;

std::uint64_t frame_counter(const Bytes& frame) { return get_le(frame.data() + frame.size() - 8, 8); }

MergeInstant::duration seconds(double s) {
    return std::chrono::duration_cast<MergeInstant::duration>(std::chrono::duration<double>(s));
}

}  // namespace

ReaderKind PathMerge::register_reader(bool direct) {
    if (!is_video()) {
        if (direct) return ReaderKind{ReaderKind::Path::Direct};
        return ReaderKind{ReaderKind::Path::Relay};
    }
    ++live_readers_;
    return ReaderKind{ReaderKind::Path::Frame, direct, next_reader_++};
}

Result<void> PathMerge::accept_path_frame(ReaderItem item) {
    if (item.kind.path == ReaderKind::Path::Frame) {
        tracker_->finish(item.kind.reader);
        if (live_readers_ > 0) --live_readers_;
    }
    const bool relay = item.kind.path == ReaderKind::Path::Relay;
    if (auto* error = std::get_if<Error>(&item.result)) {
        if (relay) return std::unexpected(std::move(*error));
        trace::debug(kTarget, "a session stream ended: " + error->text(),
                     {{"lane", lane_.name()}, {"source", item.kind.name()}});
        return {};
    }
    if (std::holds_alternative<ReaderEnd>(item.result)) {
        if (relay) relay_ = Relay::Ended;
        return {};
    }
    Bytes frame = std::move(std::get<Bytes>(item.result));
    if (frame.size() < kSealedMin) return fail("a session frame is too short");
    return is_video() ? accept_video(std::move(frame), item) : accept_ordered(std::move(frame), item);
}

Result<void> PathMerge::accept_ordered(Bytes frame, const ReaderItem& item) {
    const std::uint64_t c = frame_counter(frame);
    if (c < next_ || pending_frames_.contains(c)) return {};
    if (c != next_) {
        if (item.kind.path == ReaderKind::Path::Relay) return fail("a session frame was dropped or reordered");
        if (pending_bytes_ + frame.size() > kOrderedPendingMax) return {};
    }
    pending_bytes_ += frame.size();
    pending_frames_.emplace(c, PendingFrame{std::move(frame), item.arrival_us, item.kind.is_direct()});
    return {};
}

Result<void> PathMerge::accept_video(Bytes frame, const ReaderItem& item) {
    const std::uint64_t c = frame_counter(frame);
    if (c < next_) {
        if (opener_->admits(c)) counts_->count(true);
        return {};
    }
    if (pending_packets_.contains(c) || !opener_->admits(c)) return {};
    auto opened = opener_->open(frame);
    if (!opened) return std::unexpected(opened.error());
    frame.resize(*opened);
    if (!is_media_packet(frame, kMediaVideo)) return fail("unexpected packet on the video stream");

    PendingPacket packet;
    if (frame[1] & kVideoKeyframe) {
        packet.cls = 0;
    } else if (const auto reference = media_reference(frame)) {
        packet.cls = 1;
        packet.reference = *reference;
    }
    packet.seq = media_seq(frame);
    packet.arrival_us = item.arrival_us;
    packet.direct = item.kind.is_direct();

    const bool overtaken = !pending_packets_.empty() && pending_packets_.rbegin()->first > c;
    counts_->count(overtaken && item.stall >= 15ms);
    pending_bytes_ += frame.size();
    packet.packet = std::move(frame);
    pending_packets_.emplace(c, std::move(packet));
    return {};
}

Result<std::optional<MergedItem>> PathMerge::poll(MergeInstant now) {
    if (!is_video()) return next_ordered_frame();
    oldest_progress_ = tracker_->oldest_progress();
    return next_video_frame(now);
}

Result<std::optional<MergedItem>> PathMerge::next_ordered_frame() {
    const auto it = pending_frames_.find(next_);
    if (it == pending_frames_.end()) return std::nullopt;
    PendingFrame pending = std::move(it->second);
    pending_frames_.erase(it);
    pending_bytes_ -= pending.frame.size();
    auto opened = opener_->open(pending.frame);
    if (!opened) return std::unexpected(opened.error());
    ++next_;
    pending.frame.resize(*opened);
    return MergedItem{Delivered{std::move(pending.frame), pending.arrival_us, pending.direct}};
}

bool PathMerge::frame_decodable(std::uint64_t counter, std::uint8_t cls, std::uint32_t reference) const {
    switch (cls) {
        case 0: return true;
        case 1: return std::find(decoded_.begin(), decoded_.end(), reference) != decoded_.end();
        default: return last_delivered_ && counter == last_delivered_->first + 1;
    }
}

bool PathMerge::any_pending_decodable() const {
    return std::any_of(pending_packets_.begin(), pending_packets_.end(), [this](const auto& entry) {
        return frame_decodable(entry.first, entry.second.cls, entry.second.reference);
    });
}

std::optional<MergedItem> PathMerge::pop_video_frame() {
    const auto it = pending_packets_.find(next_);
    PendingPacket packet = std::move(it->second);
    const std::uint64_t counter = it->first;
    pending_packets_.erase(it);
    pending_bytes_ -= packet.packet.size();
    ++next_;
    const std::uint64_t time = std::max(last_pop_us_, packet.arrival_us);
    last_pop_us_ = clock_->micros();
    if (!frame_decodable(counter, packet.cls, packet.reference)) return MergedItem{Skipped{time, packet.seq}};
    last_delivered_ = {counter, packet.seq};
    decoded_.push_back(packet.seq);
    if (decoded_.size() > kDecodedRing) decoded_.pop_front();
    waiting_since_.reset();
    last_notice_.reset();
    stall_reported_ = false;
    return MergedItem{Delivered{std::move(packet.packet), time, packet.direct}};
}

MergeInstant PathMerge::wait_deadline() const {
    MergeInstant base;
    double wait;
    if (!last_notice_) {
        base = *waiting_since_;
        wait = std::min(0.8, std::max(0.06, (1.5 * rtt_ms_ + 30.0) / 1000.0));
    } else {
        base = *last_notice_;
        wait = std::min(1.0, std::max(0.1, 2.0 * rtt_ms_ / 1000.0));
    }
    if (oldest_progress_ && *oldest_progress_ > base) base = *oldest_progress_;
    return base + seconds(wait);
}

std::optional<MergedItem> PathMerge::next_video_frame(MergeInstant now) {
    for (;;) {
        if (pending_packets_.contains(next_)) return pop_video_frame();
        if (pending_packets_.empty()) {
            waiting_since_.reset();
            return std::nullopt;
        }
        const std::uint64_t first = pending_packets_.begin()->first;
        if (!any_pending_decodable() && pending_packets_.size() <= kVideoPendingCount &&
            pending_bytes_ <= kVideoPendingMax)
            break;
        trace::debug(kTarget, "video: not waiting for missing frames", {{"from", next_}, {"to", first}});
        next_ = first;
    }
    if (!waiting_since_) waiting_since_ = now;
    const std::uint32_t decoded = decoded_frame();
    if (now >= wait_deadline()) {
        trace::debug(kTarget, "video: a frame isn't coming", {{"missing", next_}, {"decoded", decoded}});
        last_notice_ = now;
        return MergedItem{Missing{decoded}};
    }
    if (!stall_reported_ && now >= *waiting_since_ + 1s) {
        stall_reported_ = true;
        return MergedItem{Waiting{decoded}};
    }
    return std::nullopt;
}

std::optional<MergeInstant> PathMerge::video_wake_time() const {
    if (!waiting_since_) return std::nullopt;
    const MergeInstant deadline = wait_deadline();
    const MergeInstant stall = *waiting_since_ + 1s;
    if (!stall_reported_ && stall < deadline) return stall;
    return deadline;
}

bool PathMerge::ended() const {
    if (!is_video()) return relay_ == Relay::Ended || (relay_ == Relay::None && !more_paths_);
    return !more_paths_ && live_readers_ == 0;
}

}  // namespace tovrick::link
