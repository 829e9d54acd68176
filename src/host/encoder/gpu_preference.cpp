#include "host/encoder/gpu_preference.hpp"

namespace tovrick::host {

void ignore_gpu_preference() noexcept {}

std::uint32_t report_unspecified_gpu_preference(std::uint32_t* state) noexcept {
    constexpr std::uint32_t kInvalidParameter = 0xC000000D;
    constexpr std::uint32_t kUnspecified = 3;
    if (state == nullptr) return kInvalidParameter;
    *state = kUnspecified;
    return 0;
}

}  // namespace tovrick::host
