#pragma once

// The settings one display stream of a desktop session encodes with.

#include <cstdint>

#include "proto/quality.hpp"

namespace tovrick::host {

// The smaller non-zero of two short-side limits; 0 (no limit) when both are 0.
std::uint16_t combined_max_short(std::uint16_t a, std::uint16_t b);

// The session's settings with the view's size limit folded in, and the cursor drawn
// into the picture when `force_cursor`: a view-only controller has no cursor of its own,
// and an extended virtual display shows no pointer otherwise.
proto::QualitySettings stream_settings(const proto::QualitySettings& session, const proto::StreamView& view,
                                       bool force_cursor);

}  // namespace tovrick::host
