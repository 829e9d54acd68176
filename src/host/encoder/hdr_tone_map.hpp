#pragma once

// HDR desktop pictures (linear scRGB, 1.0 = 80 nits) to 8-bit sRGB: scaled so that the
// display's SDR white becomes 1.0, values above 0.75 of it rolled off towards 1.0 with
// one gain for all three channels, then the sRGB transfer. Displays on this system
// deliver 8-bit pictures; the curve is kept so the conversion reads the same anywhere.

#include <array>
#include <cstdint>

namespace tovrick::host {

// The SDR white level factor from the display's reported level (in thousandths of
// 80 nits); 0 (no level) means 1.
float sdr_white_factor(std::uint32_t sdr_white_level) noexcept;

// The roll-off: unchanged up to 0.75, then the common gain 1 − 0.0625 / (peak − 0.5).
std::array<float, 3> roll_off(std::array<float, 3> rgb) noexcept;

float srgb_encode(float linear) noexcept;

// One pixel: linear scRGB times `inverse_sdr_white`, negatives to 0, rolled off, encoded.
std::array<std::uint8_t, 3> tone_map_pixel(std::array<float, 3> scrgb, float inverse_sdr_white) noexcept;

}  // namespace tovrick::host
