#pragma once

// One attached display as capture sees it, and the order that gives display indexes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "proto/host_hello.hpp"

namespace tovrick::host {

struct DisplayOutput {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    bool operator==(const DisplayOutput&) const = default;
};

// Primary first, then the smaller left edge, then the smaller top edge; equal outputs
// keep their enumeration order.
void sort_display_outputs(std::vector<DisplayOutput>& outputs);

// The display list of a session: the outputs with their positions as indexes.
std::vector<proto::DisplayInfo> display_infos(std::span<const DisplayOutput> outputs);

}  // namespace tovrick::host
