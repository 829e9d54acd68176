#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/unbounded_queue.hpp"
#include "link/lanes/lane_kind.hpp"
#include "link/lanes/lane_transport.hpp"

namespace tovrick::link {

using Datagram = std::vector<std::uint8_t>;

// One incoming stream of a lane channel, just past its header.
struct LaneStream {
    LaneRecvPtr stream;
    bool direct = false;  // it came over the session's direct connection
};

struct ControlDatagram {
    Datagram datagram;  // envelope included
    bool direct = false;
};

inline constexpr std::size_t kAudioDatagramPlaces = 16;
inline constexpr std::size_t kControlDatagramPlaces = 64;
// Streams that may wait on one lane for its reader to take them; one more is stopped,
// so a peer cannot pile up streams (and what they carry) where nobody takes them.
inline constexpr std::size_t kLaneStreamPlaces = 16;

// The lanes a session reads. A stream that arrives for any other lane is stopped as it
// is routed: nobody would ever take it, and what it carries would pile up unread.
class LaneReads {
public:
    // All seven lanes: what the controller reads of its host.
    static constexpr LaneReads all() { return LaneReads(0x7f); }
    // The host reads what its controller sends: the control, bulk and file lanes (video
    // travels only towards the controller).
    static constexpr LaneReads host() {
        return LaneReads(bit(LaneKind::control) | bit(LaneKind::bulk) | bit(LaneKind::file));
    }
    constexpr bool reads(LaneKind lane) const { return ((mask_ >> proto::lane_number(lane)) & 1) != 0; }

private:
    static constexpr std::uint8_t bit(LaneKind lane) {
        return static_cast<std::uint8_t>(1u << proto::lane_number(lane));
    }
    constexpr explicit LaneReads(std::uint8_t mask) : mask_(mask) {}
    std::uint8_t mask_;
};

// The nine channels of one session. Shared by every copy of its senders; when the last
// copy goes, the channels end and their readers see the end after what is queued.
struct LaneChannels {
    // The channel of a lane that `reads` leaves out is closed from the start.
    LaneChannels(const boost::asio::any_io_executor& executor, LaneReads reads);
    LaneChannels(const LaneChannels&) = delete;
    LaneChannels& operator=(const LaneChannels&) = delete;
    ~LaneChannels();

    // By lane number; bounded to `kLaneStreamPlaces` by `route_lane_stream`.
    std::array<std::shared_ptr<UnboundedQueue<LaneStream>>, proto::kLaneCount> lanes;
    std::shared_ptr<UnboundedQueue<Datagram>> audio;
    std::shared_ptr<UnboundedQueue<ControlDatagram>> control;
};

// The sending ends that feed one session; copies share the channels.
class LaneSenders {
public:
    explicit LaneSenders(std::shared_ptr<LaneChannels> channels) : channels_(std::move(channels)) {}
    const LaneChannels& channels() const { return *channels_; }
    bool same_channels(const LaneSenders& other) const { return channels_ == other.channels_; }

private:
    std::shared_ptr<LaneChannels> channels_;
};

// Puts a stream on its lane's channel without waiting; a stream whose channel has no
// reader any more, or already holds `kLaneStreamPlaces` untaken streams, is stopped with
// code 0.
void route_lane_stream(const LaneSenders& senders, LaneKind kind, LaneRecvPtr stream, bool direct);
// Hands one session datagram to its channel by the kind byte at offset 8; never waits,
// drops what is short, of an unknown kind or finds its channel full or closed.
void dispatch_datagram(const LaneSenders& senders, std::span<const std::uint8_t> datagram, bool direct);

// The receiving end of one channel; releasing it closes the channel, so later streams
// are stopped and later datagrams dropped.
template <class T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<UnboundedQueue<T>> queue) : queue_(std::move(queue)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        close();
        queue_ = std::move(other.queue_);
        return *this;
    }
    ~ChannelReceiver() { close(); }

    // The next item; none once the channel has ended and is drained.
    boost::asio::awaitable<std::optional<T>> receive() { return queue_->receive(); }
    std::optional<T> try_receive() { return queue_->try_receive(); }

private:
    void close() {
        if (queue_) queue_->close();
    }
    std::shared_ptr<UnboundedQueue<T>> queue_;
};

// A parked stream: its session was not registered when its header arrived.
struct PendingLane {
    Clock::time_point arrived;
    std::uint64_t id = 0;
    LaneKind kind = LaneKind::control;
    LaneRecvPtr stream;
};

class LaneSet;

// The routing record of one server connection: registered sessions and parked streams,
// under one lock that is never held across a wait.
class LaneTable : public std::enable_shared_from_this<LaneTable> {
public:
    static constexpr std::size_t kMaxPending = 16;
    static constexpr std::chrono::seconds kParkFor{10};

    explicit LaneTable(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    // A stream whose header named `id`: routed to its session, or parked at `now`.
    void deliver_stream(std::uint64_t id, LaneKind kind, LaneRecvPtr stream, Clock::time_point now);
    // A datagram of at least 8 bytes: dispatched to its session, or dropped.
    void deliver_datagram(std::span<const std::uint8_t> datagram);

    std::size_t pending_count() const;

private:
    friend LaneSet new_lane_set(const std::shared_ptr<LaneTable>& table, std::uint64_t id, LaneReads reads);
    friend void unregister_lane(LaneTable& table, std::uint64_t id);

    friend class LaneSet;

    void park(std::uint64_t id, LaneKind kind, LaneRecvPtr stream, Clock::time_point now);
    // Removes the entry of `id`; with `only`, just when that entry is still `only`'s.
    void remove(std::uint64_t id, const LaneSenders* only);
    // A released set unregisters only itself, never a newer registration of its id.
    void unregister_own(std::uint64_t id, const LaneSenders& own);

    boost::asio::any_io_executor executor_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, LaneSenders> sessions_;
    std::deque<PendingLane> pending_;
};

// What a registered session holds: the receiving ends of its channels and a copy of its
// senders (for the lane task of its direct connection). Releasing it unregisters the
// session.
class LaneSet {
    // First of the members: released last, after the session is unregistered and the
    // receiving ends are gone.
    LaneSenders senders_;

public:
    LaneSet(std::shared_ptr<LaneTable> table, std::uint64_t id, LaneSenders senders);
    LaneSet(LaneSet&&) noexcept = default;
    LaneSet& operator=(LaneSet&&) = delete;
    ~LaneSet();

    std::uint64_t id() const { return id_; }
    const LaneSenders& senders() const { return senders_; }

    ChannelReceiver<LaneStream> control;
    ChannelReceiver<LaneStream> bulk;
    std::array<ChannelReceiver<LaneStream>, 4> video;  // by video stream index
    ChannelReceiver<LaneStream> file;
    ChannelReceiver<Datagram> audio_datagrams;
    ChannelReceiver<ControlDatagram> control_datagrams;

private:
    std::uint64_t id_;
    std::shared_ptr<LaneTable> table_;
};

// Registers `id` (replacing an older registration) and hands it the streams parked for
// it, oldest first; a stream for a lane outside `reads` is stopped at once. Never fails.
LaneSet new_lane_set(const std::shared_ptr<LaneTable>& table, std::uint64_t id, LaneReads reads);
// Removes the registration of `id`, if any; its parked streams stay parked.
void unregister_lane(LaneTable& table, std::uint64_t id);

}  // namespace tovrick::link
