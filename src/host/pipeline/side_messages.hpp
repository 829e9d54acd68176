#pragma once

// Messages an encoder thread sends the controller beside its video, through the session
// send queue: framed once, offered again every 5 ms while the queue is full.

#include <atomic>
#include <cstdint>

#include "host/capture/capture_clock.hpp"
#include "link/queue/session_queue.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::host {

enum class SideSend : std::uint8_t { queued, full, closed };

// One offer without waiting; a frame too large for its class counts as closed (it will
// never be taken).
SideSend offer_host_msg(const link::SessionQueueHandle& queue, const proto::HostFrame& frame);

// Offers until the queue takes it or refuses it for good, or `stop` is set (then `full`).
SideSend send_host_msg(const link::SessionQueueHandle& queue, CaptureClock& clock, const std::atomic<bool>& stop,
                       const proto::HostMsg& message);

}  // namespace tovrick::host
