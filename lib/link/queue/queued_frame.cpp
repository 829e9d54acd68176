#include "link/queue/queued_frame.hpp"

#include "proto/host_msg.hpp"

namespace tovrick::link {

QueuedFrame queued_frame_of(const proto::HostFrame& frame) {
    return {frame.send_class, frame.key, frame.bulk ? FrameClass::Bulk : FrameClass::Control, frame.frame};
}

}  // namespace tovrick::link
