#pragma once

#include <cstdint>
#include <memory>

#include "proto/framing.hpp"

namespace tovrick::link {

// A whole session frame (u32 LE body length, then the body), shared and immutable so
// that the queue, the sealer and the writer pass the same bytes on.
using SharedFrame = std::shared_ptr<const proto::Bytes>;

// How the send queue takes a frame.
enum class FrameKind : std::uint8_t {
    Ordered = 0,    // in order
    Supersede = 1,  // in order, discarding the newest value waiting in slot `key`
    Latest = 2,     // newest value of slot `key`, replacing one still waiting
};

// Which class queue, writer and lane a frame belongs to.
enum class FrameClass : std::uint8_t { Control = 0, Bulk = 1 };

// What every producer hands to `enqueue_frame`.
struct QueuedFrame {
    FrameKind kind = FrameKind::Ordered;
    std::uint8_t key = 0;  // the slot of Supersede and Latest; ignored for Ordered
    FrameClass frame_class = FrameClass::Control;  // ignored for Latest (always control)
    SharedFrame bytes;
};

}  // namespace tovrick::link
