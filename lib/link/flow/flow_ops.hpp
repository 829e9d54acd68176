#pragma once

// The operations on a flow record, given the current instant; FlowState applies them
// under its lock.

#include "link/flow/flow_record.hpp"
#include "link/flow/ltr_control.hpp"

namespace tovrick::link {

// Rate control.
void apply_ack_timing(FlowRecord& r, std::uint32_t frame, std::uint64_t arrived_us, SteadyTime now);
void apply_loss_report(FlowRecord& r, std::uint32_t frames, std::uint32_t stalled, SteadyTime now);
void apply_reset_windows(FlowRecord& r, bool full);

// Long-term references.
LtrControl decide_ltr(FlowRecord& r, std::size_t slot_count, SteadyTime now);
FrameRef register_frame(FlowRecord& r, std::uint64_t size, bool keyframe, const LtrControl& control,
                        const std::optional<LtrReport>& report, SteadyTime now);
bool apply_frame_lost(FlowRecord& r, std::uint32_t decoded, SteadyTime now);

}  // namespace tovrick::link
