#pragma once

// One attached display as capture sees it, and the order that gives display indexes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/display_output/display_output.hpp"
#include "proto/host_hello.hpp"

namespace tovrick::host {

using platform::DisplayOutput;

// Primary first, then the smaller left edge, then the smaller top edge; equal outputs
// keep their enumeration order.
void sort_display_outputs(std::vector<DisplayOutput>& outputs);

// The display list of a session: the outputs with their positions as indexes.
std::vector<proto::DisplayInfo> display_infos(std::span<const DisplayOutput> outputs);

}  // namespace tovrick::host
