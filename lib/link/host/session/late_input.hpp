#pragma once

#include <cstdint>
#include <vector>

#include "proto/input.hpp"

namespace tovrick::link {

// Cuts late input down to what is safe to replay: a ReleaseAll when a late stretch
// begins, and the pad removals, so a stalled path cannot replay stale key presses.
class LateInput {
public:
    explicit LateInput(std::uint64_t session_id) : session_id_(session_id) {}

    // The batch to forward (possibly empty) given whether the input clock called it late.
    std::vector<proto::InputEvent> pass(std::vector<proto::InputEvent> events, bool late);

    bool dropping() const noexcept { return dropping_; }

private:
    std::uint64_t session_id_;
    bool dropping_ = false;
};

}  // namespace tovrick::link
