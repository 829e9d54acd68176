#include "host/pipeline/output_size.hpp"

#include <algorithm>
#include <cmath>

namespace tovrick::host {
namespace {

std::uint32_t side(double length) {
    const double rounded = std::clamp(std::round(length), 0.0, 4294967295.0);
    std::uint32_t v = static_cast<std::uint32_t>(rounded) & ~1u;
    return v < 65 ? 64 : v;
}

}  // namespace

OutputSize encoder_output_size(std::uint32_t width, std::uint32_t height, std::uint16_t max_short) noexcept {
    double w = width, h = height;
    const double shorter = std::min(w, h);
    if (max_short != 0 && shorter > max_short) {
        w *= max_short / shorter;
        h *= max_short / shorter;
    }
    const bool landscape = width >= height;
    const double bound_w = landscape ? 3840 : 2160, bound_h = landscape ? 2160 : 3840;
    const double scale = std::min({bound_w / w, bound_h / h, 1.0});
    return OutputSize{side(w * scale), side(h * scale)};
}

}  // namespace tovrick::host
