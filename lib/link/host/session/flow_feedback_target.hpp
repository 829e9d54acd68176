#pragma once

#include "link/flow/flow_state.hpp"
#include "link/host/session/session_services.hpp"

namespace tovrick::link {

// The receive loop's feedback handed to a session's flow records.
class FlowFeedbackTarget final : public MediaFeedback {
public:
    explicit FlowFeedbackTarget(std::array<std::shared_ptr<FlowState>, kFlowStreams> flows) : flows_(std::move(flows)) {}

    void ack(std::uint8_t stream, std::uint32_t seq, std::uint64_t arrived) override {
        flows_.on_ack_timing(stream, seq, arrived);
    }
    bool lost(std::uint8_t stream, std::uint32_t decoded) override { return flows_.on_frame_lost(stream, decoded); }
    void report(std::uint8_t stream, std::uint32_t frames, std::uint32_t stalled) override {
        flows_.on_loss_report(stream, frames, stalled);
    }
    void reset_flow_windows(bool full) override { flows_.reset_flow_windows(full); }

private:
    FlowFeedback flows_;
};

}  // namespace tovrick::link
