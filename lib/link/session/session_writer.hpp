#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "link/clock/clock.hpp"
#include "link/queue/session_queue.hpp"

namespace tovrick::link {

// How long one write of a session writer may take before the writer gives up.
inline constexpr std::chrono::milliseconds kWriterStallLimit{10000};

// The send half of one lane as the session writers see it.
class LaneWriter {
public:
    virtual ~LaneWriter() = default;
    // Writes all of `bytes` into the lane. Must end promptly when its operation is
    // cancelled (the stall deadline abandons it).
    virtual boost::asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) = 0;
    // Ends the lane after its last frame.
    virtual boost::asio::awaitable<Result<void>> finish() = 0;
};

// The lane's sealing state, used by its one writer.
class FrameSealer {
public:
    virtual ~FrameSealer() = default;
    // The session frame sealed as a new frame whose length covers tag and counter.
    virtual Result<proto::Bytes> seal_frame(std::span<const std::uint8_t> frame) = 0;
    // The same after `room` unset bytes, which the stream it is written on frames it with.
    // A sealer that can't seal into place makes the room by moving the sealed frame.
    virtual Result<proto::Bytes> seal_frame_after(std::size_t room, std::span<const std::uint8_t> frame);
};

// The direct path's copy of the control lane. Never waits and never fails.
class FrameMirror {
public:
    virtual ~FrameMirror() = default;
    virtual void mirror_frame(SharedFrame sealed) = 0;
};

// One host session writer: a class of the queue, its lane and the lane's sealer;
// the control writer also offers each sealed frame to the direct path.
struct SessionWriterState {
    std::shared_ptr<SessionQueue> queue;
    FrameClass frame_class = FrameClass::Control;
    std::unique_ptr<LaneWriter> lane;
    std::unique_ptr<FrameSealer> sealer;
    std::shared_ptr<FrameMirror> mirror;  // control class only; may be empty
    std::shared_ptr<Clock> clock;
};

// Writes `frame` under the 10 s stall limit: "session writer stalled" when it passes,
// else the lane's own error.
boost::asio::awaitable<Result<void>> watch_session_writer(LaneWriter& lane, proto::Bytes frame, Clock& clock);

// Takes, seals (and for control mirrors) and writes every frame of its class until the
// class ends, then finishes the lane. On any end the class is closed and emptied, so
// later producers are refused at once.
boost::asio::awaitable<Result<void>> pump_session_queue(SessionWriterState state);

}  // namespace tovrick::link
