#include "host/encoder/hdr_tone_map.hpp"

#include <algorithm>
#include <cmath>

namespace tovrick::host {

float sdr_white_factor(std::uint32_t level) noexcept {
    return level == 0 ? 1.0f : static_cast<float>(level) / 1000.0f;
}

std::array<float, 3> roll_off(std::array<float, 3> c) noexcept {
    const float peak = std::max({c[0], c[1], c[2]});
    if (peak <= 0.75f) return c;
    const float gain = (1.0f - 0.0625f / (peak - 0.5f)) / peak;
    return {c[0] * gain, c[1] * gain, c[2] * gain};
}

float srgb_encode(float c) noexcept {
    return c < 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

std::array<std::uint8_t, 3> tone_map_pixel(std::array<float, 3> scrgb, float inverse_sdr_white) noexcept {
    for (float& c : scrgb) c = std::max(c * inverse_sdr_white, 0.0f);
    const auto rolled = roll_off(scrgb);
    std::array<std::uint8_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = static_cast<std::uint8_t>(std::lround(std::clamp(srgb_encode(rolled[i]), 0.0f, 1.0f) * 255.0f));
    return out;
}

}  // namespace tovrick::host
