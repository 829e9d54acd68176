#include "link/host/session/late_input.hpp"

#include "base/trace.hpp"

namespace tovrick::link {

std::vector<proto::InputEvent> LateInput::pass(std::vector<proto::InputEvent> events, bool late) {
    if (!late) {
        dropping_ = false;
        return events;
    }
    std::vector<proto::InputEvent> kept;
    if (!dropping_) {
        trace::warn("tovrick_link::host", "dropping input that arrived too late", {{"session_id", session_id_}});
        kept.emplace_back(proto::input_event::ReleaseAll{});
    }
    for (auto& event : events)
        if (std::holds_alternative<proto::input_event::GamepadRemoved>(event)) kept.push_back(std::move(event));
    dropping_ = true;
    return kept;
}

}  // namespace tovrick::link
