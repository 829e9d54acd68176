#pragma once

// Frame acknowledgements for the host's flow control. The console's acknowledgements
// and the frames the reader skips both end here; only a frame newer than the last one
// acknowledged on its stream is sent, at once and then re-sent by the session writer.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/doorbell.hpp"
#include "link/clock/clock.hpp"
#include "proto/datagram.hpp"

namespace tovrick::link {

inline constexpr std::uint8_t kAckResends = 3;
inline constexpr std::chrono::milliseconds kAckResendGap{30};
inline constexpr std::size_t kAckStreams = 4;

using AckDatagram = proto::controller_datagram::Ack;
// Sends one acknowledgement on the session's current path; never waits.
using AckSender = std::function<void(const AckDatagram&)>;

// Whether `b` comes after `a` in the wrapping order of sequence numbers.
constexpr bool seq_newer(std::uint32_t b, std::uint32_t a) noexcept {
    return static_cast<std::int32_t>(b - a) > 0;
}

struct AckRecord {
    std::optional<Clock::time_point> sent;  // none: not sent yet
    std::uint64_t arrived = 0;
    std::uint32_t seq = 0;
    std::uint8_t stream = 0;
    std::uint8_t resends = 0;  // still due

    AckDatagram datagram() const { return AckDatagram{seq, arrived, stream}; }
};

// Per stream the newest acknowledgement, behind its own lock, and the bell of the
// session writer that re-sends it.
class AckTracker {
public:
    explicit AckTracker(const boost::asio::any_io_executor& executor)
        : bell_(std::make_shared<Doorbell>(executor)) {}

    // The session's path and time, installed when the session starts; before that an
    // acknowledgement is only recorded.
    void attach(std::shared_ptr<Clock> clock, AckSender send);

    template <class F>
    decltype(auto) with_records(F&& f) {
        const std::lock_guard lock(mutex_);
        return std::forward<F>(f)(records_);
    }
    const DoorbellPtr& bell() const noexcept { return bell_; }
    Clock::time_point now() const;
    void send(const std::vector<AckDatagram>& acks) const;

private:
    mutable std::mutex mutex_;
    std::array<std::optional<AckRecord>, kAckStreams> records_;
    std::shared_ptr<Clock> clock_;
    AckSender send_;
    DoorbellPtr bell_;
};

// Records `seq` of `stream` when it is the stream's newest, sends it at once and arms
// the re-sends; an older or repeated one changes nothing.
void record_frame_ack(AckTracker& tracker, std::uint8_t stream, std::uint32_t seq, std::uint64_t arrived);

// Whether some record still has re-sends due.
bool resends_pending(AckTracker& tracker);
// The records whose re-send is due at `now` (their last send at least 30 ms ago), each
// with one re-send fewer and sent now.
std::vector<AckDatagram> take_due_resends(AckTracker& tracker, Clock::time_point now);
// The newest acknowledgement of every stream that has one, in stream order.
std::vector<AckDatagram> current_acks(AckTracker& tracker);

}  // namespace tovrick::link
