#pragma once

#include <cstdint>
#include <memory>

#include "proto/framing.hpp"
#include "proto/send_class.hpp"

namespace tovrick::proto {
struct HostFrame;
}

namespace tovrick::link {

// A whole session frame (u32 LE body length, then the body), shared and immutable so
// that the queue, the sealer and the writer pass the same bytes on.
using SharedFrame = std::shared_ptr<const proto::Bytes>;

// Which class queue, writer and lane a frame belongs to.
enum class FrameClass : std::uint8_t { Control = 0, Bulk = 1 };

// What every producer hands to `enqueue_frame`.
struct QueuedFrame {
    proto::SendClass kind = proto::SendClass::Ordered;
    std::uint8_t key = 0;  // the slot of OrderedClearSlot and Slot; ignored for Ordered
    FrameClass frame_class = FrameClass::Control;  // ignored for Slot (always control)
    SharedFrame bytes;
};

// An encoded host message as the send queue takes it.
QueuedFrame queued_frame_of(const proto::HostFrame& frame);

}  // namespace tovrick::link
