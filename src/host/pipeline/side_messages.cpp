/*
 * Puts control messages into the session's send queue, either with one offer or by repeating the
 * offer until it is settled.
 */
#include "host/pipeline/side_messages.hpp"

namespace tovrick::host {
namespace {

constexpr auto kRetry = std::chrono::milliseconds(5);

}  // namespace

SideSend offer_host_msg(const link::SessionQueueHandle& queue, const proto::HostFrame& frame) {
    const auto r = link::enqueue_frame(queue, link::queued_frame_of(frame));
    if (r) return SideSend::queued;
    // Full is the only error worth another try; the others count as closed, which ends the retry
    // loop.
    return r.error() == link::EnqueueError::Full ? SideSend::full : SideSend::closed;
}

SideSend send_host_msg(const link::SessionQueueHandle& queue, CaptureClock& clock, const std::atomic<bool>& stop,
                       const proto::HostMsg& message) {
    const proto::HostFrame frame = proto::encode_host_frame(message);
    for (;;) {
        const SideSend sent = offer_host_msg(queue, frame);
        // The stop flag is read after an offer, so even a stopping thread makes one attempt.
        if (sent != SideSend::full || stop.load()) return sent;
        clock.sleep_for(kRetry);
    }
}

}  // namespace tovrick::host
