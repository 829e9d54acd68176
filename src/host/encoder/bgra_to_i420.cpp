#include "host/encoder/bgra_to_i420.hpp"

#include <string>

namespace tovrick::host {
namespace {

// Fixed-point BT.709 (Kr 0.2126, Kb 0.0722) scaled to 219 luma and 224 chroma steps.
constexpr int kShift = 16;
constexpr double kScale = 1 << kShift;
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;
constexpr double kY = 219.0 / 255.0, kC = 224.0 / 255.0;
constexpr int coef(double v) { return static_cast<int>(v * kScale + (v < 0 ? -0.5 : 0.5)); }

constexpr int kYr = coef(kY * kKr), kYg = coef(kY * kKg), kYb = coef(kY * kKb);
constexpr int kUr = coef(-kC * kKr / (2 * (1 - kKb))), kUg = coef(-kC * kKg / (2 * (1 - kKb))), kUb = coef(kC / 2);
constexpr int kVr = coef(kC / 2), kVg = coef(-kC * kKg / (2 * (1 - kKr))), kVb = coef(-kC * kKb / (2 * (1 - kKr)));
constexpr int kYOffset = (16 << kShift) + (1 << (kShift - 1));
constexpr int kCOffset = (128 << kShift) + (1 << (kShift - 1));

inline std::uint8_t luma(const std::uint8_t* p) noexcept {
    return static_cast<std::uint8_t>((kYb * p[0] + kYg * p[1] + kYr * p[2] + kYOffset) >> kShift);
}

// From the sums of B, G and R over the `n` pixels of a block.
inline void chroma(int b, int g, int r, int n, std::uint8_t& u, std::uint8_t& v) noexcept {
    u = static_cast<std::uint8_t>(((kUb * b + kUg * g + kUr * r) / n + kCOffset) >> kShift);
    v = static_cast<std::uint8_t>(((kVb * b + kVg * g + kVr * r) / n + kCOffset) >> kShift);
}

void convert_row_pair(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width, std::uint8_t* y0,
                      std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) noexcept {
    std::uint32_t x = 0;
    for (; x + 1 < width; x += 2) {
        const std::uint8_t* a = top + 4 * x;
        y0[x] = luma(a);
        y0[x + 1] = luma(a + 4);
        int b = a[0] + a[4], g = a[1] + a[5], r = a[2] + a[6], n = 2;
        if (bottom != nullptr) {
            const std::uint8_t* c = bottom + 4 * x;
            y1[x] = luma(c);
            y1[x + 1] = luma(c + 4);
            b += c[0] + c[4];
            g += c[1] + c[5];
            r += c[2] + c[6];
            n = 4;
        }
        chroma(b, g, r, n, u[x / 2], v[x / 2]);
    }
    if (x < width) {
        const std::uint8_t* a = top + 4 * x;
        y0[x] = luma(a);
        int b = a[0], g = a[1], r = a[2], n = 1;
        if (bottom != nullptr) {
            const std::uint8_t* c = bottom + 4 * x;
            y1[x] = luma(c);
            b += c[0];
            g += c[1];
            r += c[2];
            n = 2;
        }
        chroma(b, g, r, n, u[x / 2], v[x / 2]);
    }
}

}  // namespace

Result<void> bgra_to_i420(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                          std::uint32_t height, const I420Planes& out) {
    if (width == 0 || height == 0) return {};
    const std::size_t row = std::size_t{width} * 4;
    const std::size_t need = (std::size_t{height} - 1) * stride + row;
    if (stride < row || bgra.size() < need)
        return fail("the image has " + std::to_string(bgra.size()) + " bytes, " + std::to_string(width) + "x" +
                    std::to_string(height) + " pixels at a stride of " + std::to_string(stride) + " need " +
                    std::to_string(need));
    const std::size_t cw = chroma_side(width), ch = chroma_side(height);
    if (out.y.size() < std::size_t{width} * height || out.u.size() < cw * ch || out.v.size() < cw * ch)
        return fail("the planes are too small for " + std::to_string(width) + "x" + std::to_string(height));

    for (std::uint32_t j = 0; j < height; j += 2) {
        const std::uint8_t* top = bgra.data() + j * stride;
        const bool pair = j + 1 < height;
        convert_row_pair(top, pair ? top + stride : nullptr, width, out.y.data() + std::size_t{j} * width,
                         pair ? out.y.data() + std::size_t{j + 1} * width : nullptr, out.u.data() + j / 2 * cw,
                         out.v.data() + j / 2 * cw);
    }
    return {};
}

}  // namespace tovrick::host
