#pragma once

#include <chrono>
#include <memory>

#include "link/flow/flow_state.hpp"

namespace tovrick::link::test {

// A flow state on a virtual clock that starts at an arbitrary instant.
struct FlowHarness {
    std::shared_ptr<SteadyTime> now = std::make_shared<SteadyTime>(std::chrono::hours(1000));
    FlowState flow{[clock = now] { return *clock; }};

    void advance(std::chrono::microseconds d) { *now += d; }
    std::uint32_t send(std::uint64_t size, bool keyframe = false, LtrControl control = {},
                       std::optional<LtrReport> report = std::nullopt) {
        return flow.ltr_feedback(size, keyframe, control, report).frame;
    }
};

}  // namespace tovrick::link::test
