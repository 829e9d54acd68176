#pragma once

// Hybrid-GPU computers can make desktop duplication fail when the system applies a GPU
// preference to this program. Where that applies, the host overrides the preference in
// its own process once, before the first enumeration of displays; this system has no
// such preference, so the step does nothing.

#include <cstdint>

namespace tovrick::host {

void ignore_gpu_preference() noexcept;

// The answer the override gives: "unspecified preference" (3), or an invalid-parameter
// status (0xC000000D) for a null pointer, which is left unwritten.
std::uint32_t report_unspecified_gpu_preference(std::uint32_t* state) noexcept;

}  // namespace tovrick::host
