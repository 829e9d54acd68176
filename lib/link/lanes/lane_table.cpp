#include "link/lanes/lane_table.hpp"

#include "proto/datagram.hpp"

namespace tovrick::link {
namespace {

const std::shared_ptr<UnboundedQueue<LaneStream>>& lane_channel(const LaneSenders& senders, LaneKind kind) {
    return senders.channels().lanes[proto::lane_number(kind)];
}

}  // namespace

LaneChannels::LaneChannels(const boost::asio::any_io_executor& executor, LaneReads reads)
    : audio(std::make_shared<UnboundedQueue<Datagram>>(executor)),
      control(std::make_shared<UnboundedQueue<ControlDatagram>>(executor)) {
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        lanes[i] = std::make_shared<UnboundedQueue<LaneStream>>(executor);
        if (!reads.reads(static_cast<LaneKind>(i))) lanes[i]->close();
    }
}

LaneChannels::~LaneChannels() {
    for (const auto& lane : lanes) lane->close();
    audio->close();
    control->close();
}

void route_lane_stream(const LaneSenders& senders, LaneKind kind, LaneRecvPtr stream, bool direct) {
    if (!stream || !proto::is_lane(kind)) return;
    LaneStream item{std::move(stream), direct};
    if (!lane_channel(senders, kind)->try_push_within(kLaneStreamPlaces, std::move(item))) item.stream->stop(0);
}

void dispatch_datagram(const LaneSenders& senders, std::span<const std::uint8_t> datagram, bool direct) {
    if (datagram.size() < proto::kDatagramHeaderSize) return;
    const auto& channels = senders.channels();
    switch (datagram[8]) {
        case proto::kAudioDatagramKind:
            (void)channels.audio->try_push_within(kAudioDatagramPlaces, Datagram(datagram.begin(), datagram.end()));
            return;
        case proto::kControlDatagramKind:
            (void)channels.control->try_push_within(
                kControlDatagramPlaces, ControlDatagram{Datagram(datagram.begin(), datagram.end()), direct});
            return;
        default: return;
    }
}

void LaneTable::deliver_stream(std::uint64_t id, LaneKind kind, LaneRecvPtr stream, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (const auto it = sessions_.find(id); it != sessions_.end()) {
        route_lane_stream(it->second, kind, std::move(stream), false);
        return;
    }
    park(id, kind, std::move(stream), now);
}

void LaneTable::park(std::uint64_t id, LaneKind kind, LaneRecvPtr stream, Clock::time_point now) {
    // Old entries leave only when another stream is parked: nothing runs on a timer.
    while (!pending_.empty() && (now - pending_.front().arrived > kParkFor || pending_.size() >= kMaxPending)) {
        pending_.front().stream->stop(0);
        pending_.pop_front();
    }
    pending_.push_back(PendingLane{now, id, kind, std::move(stream)});
}

void LaneTable::deliver_datagram(std::span<const std::uint8_t> datagram) {
    const std::lock_guard lock(mutex_);
    if (const auto it = sessions_.find(leading_session_id(datagram)); it != sessions_.end())
        dispatch_datagram(it->second, datagram, false);
}

std::size_t LaneTable::pending_count() const {
    const std::lock_guard lock(mutex_);
    return pending_.size();
}

LaneSet::LaneSet(std::shared_ptr<LaneTable> table, std::uint64_t id, LaneSenders senders)
    : senders_(std::move(senders)),
      control(lane_channel(senders_, LaneKind::control)),
      bulk(lane_channel(senders_, LaneKind::bulk)),
      video{ChannelReceiver<LaneStream>(lane_channel(senders_, LaneKind::video0)),
            ChannelReceiver<LaneStream>(lane_channel(senders_, LaneKind::video1)),
            ChannelReceiver<LaneStream>(lane_channel(senders_, LaneKind::video2)),
            ChannelReceiver<LaneStream>(lane_channel(senders_, LaneKind::video3))},
      file(lane_channel(senders_, LaneKind::file)),
      audio_datagrams(senders_.channels().audio),
      control_datagrams(senders_.channels().control),
      id_(id),
      table_(std::move(table)) {}

LaneSet::~LaneSet() {
    if (table_) table_->unregister_own(id_, senders_);
}

LaneSet new_lane_set(const std::shared_ptr<LaneTable>& table, std::uint64_t id, LaneReads reads) {
    LaneSenders senders(std::make_shared<LaneChannels>(table->executor_, reads));
    std::optional<LaneSenders> replaced;  // released after the lock
    {
        const std::lock_guard lock(table->mutex_);
        if (auto [it, added] = table->sessions_.try_emplace(id, senders); !added)
            replaced.emplace(std::exchange(it->second, senders));
        auto parked = std::exchange(table->pending_, {});
        for (auto& entry : parked) {
            if (entry.id == id)
                route_lane_stream(senders, entry.kind, std::move(entry.stream), false);
            else
                table->pending_.push_back(std::move(entry));
        }
    }
    return LaneSet(table, id, std::move(senders));
}

void unregister_lane(LaneTable& table, std::uint64_t id) { table.remove(id, nullptr); }

void LaneTable::unregister_own(std::uint64_t id, const LaneSenders& own) { remove(id, &own); }

void LaneTable::remove(std::uint64_t id, const LaneSenders* only) {
    std::optional<LaneSenders> removed;  // released after the lock
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end() || (only && !it->second.same_channels(*only))) return;
    removed.emplace(std::move(it->second));
    sessions_.erase(it);
}

}  // namespace tovrick::link
