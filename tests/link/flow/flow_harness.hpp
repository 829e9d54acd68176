#pragma once

#include <chrono>
#include <memory>

#include "link/flow/flow_state.hpp"

namespace tovrick::link::test {

// A flow state on a virtual clock that starts at an arbitrary instant.
struct FlowHarness {
    std::shared_ptr<ManualClock> clock = started_clock();
    FlowState flow{clock};

    void advance(std::chrono::microseconds d) { clock->advance(d); }
    std::uint32_t send(std::uint64_t size, bool keyframe = false, LtrControl control = {},
                       std::optional<LtrReport> report = std::nullopt) {
        return flow.ltr_feedback(size, keyframe, control, report).frame;
    }

private:
    static std::shared_ptr<ManualClock> started_clock() {
        auto clock = std::make_shared<ManualClock>();
        clock->advance(std::chrono::hours(1000));
        return clock;
    }
};

}  // namespace tovrick::link::test
