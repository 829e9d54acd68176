#pragma once

// The encoders' 32-bit long-term reference control, one byte each from the lowest:
// mark request, slot to mark, use request, slot to use. The flow's decision is wider
// (it also asks for key frames, which reach the encoder as a forced key frame instead).

#include <cstdint>

#include "link/flow/ltr_control.hpp"

namespace tovrick::host {

std::uint32_t ltr_control_word(const link::LtrControl& control) noexcept;
// The mark and use requests of a word; `keyframe` is always false.
link::LtrControl ltr_control_from_word(std::uint32_t word) noexcept;

}  // namespace tovrick::host
