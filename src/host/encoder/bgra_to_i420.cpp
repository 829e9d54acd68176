#include "host/encoder/bgra_to_i420.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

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

// A plain loop over one row, so that the compiler can vectorise it.
void luma_row(const std::uint8_t* __restrict bgra, std::uint8_t* __restrict y, std::uint32_t width) noexcept {
    for (std::uint32_t x = 0; x < width; ++x) y[x] = luma(bgra + 4 * std::size_t{x});
}

// From the sums of B, G and R over the 2^log2n pixels of a block; the mean is taken in
// the final shift (a division per sample would cost more than the rest of the pixel).
inline void chroma(int b, int g, int r, int log2n, std::uint8_t& u, std::uint8_t& v) noexcept {
    u = static_cast<std::uint8_t>((kUb * b + kUg * g + kUr * r + (kCOffset << log2n)) >> (kShift + log2n));
    v = static_cast<std::uint8_t>((kVb * b + kVg * g + kVr * r + (kCOffset << log2n)) >> (kShift + log2n));
}

// The chroma row of a row pair; `bottom` is null for a last odd row.
void chroma_row(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width, std::uint8_t* u,
                std::uint8_t* v) noexcept {
    const std::uint32_t pairs = width / 2;
    if (bottom != nullptr) {
        for (std::uint32_t i = 0; i < pairs; ++i) {
            const std::uint8_t* a = top + 8 * std::size_t{i};
            const std::uint8_t* c = bottom + 8 * std::size_t{i};
            chroma(a[0] + a[4] + c[0] + c[4], a[1] + a[5] + c[1] + c[5], a[2] + a[6] + c[2] + c[6], 2, u[i], v[i]);
        }
    } else {
        for (std::uint32_t i = 0; i < pairs; ++i) {
            const std::uint8_t* a = top + 8 * std::size_t{i};
            chroma(a[0] + a[4], a[1] + a[5], a[2] + a[6], 1, u[i], v[i]);
        }
    }
    if (width % 2 == 0) return;
    const std::uint8_t* a = top + 4 * std::size_t{width - 1};
    if (bottom != nullptr) {
        const std::uint8_t* c = bottom + 4 * std::size_t{width - 1};
        chroma(a[0] + c[0], a[1] + c[1], a[2] + c[2], 1, u[pairs], v[pairs]);
    } else {
        chroma(a[0], a[1], a[2], 0, u[pairs], v[pairs]);
    }
}

// Row pairs [first, end) of the picture.
void convert_pairs(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                   const I420Planes& out, std::uint32_t first, std::uint32_t end) noexcept {
    const std::size_t cw = chroma_side(width);
    for (std::uint32_t pair = first; pair < end; ++pair) {
        const std::uint32_t j = 2 * pair;
        const std::uint8_t* top = bgra.data() + j * stride;
        const std::uint8_t* bottom = j + 1 < height ? top + stride : nullptr;
        luma_row(top, out.y.data() + std::size_t{j} * width, width);
        if (bottom != nullptr) luma_row(bottom, out.y.data() + std::size_t{j + 1} * width, width);
        chroma_row(top, bottom, width, out.u.data() + pair * cw, out.v.data() + pair * cw);
    }
}

}  // namespace

Result<void> bgra_to_i420(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                          std::uint32_t height, const I420Planes& out, std::uint32_t workers) {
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

    // Slices of whole row pairs, one per worker, the first on the calling thread.
    const std::uint32_t pairs = chroma_side(height);
    const std::uint32_t slices = std::clamp<std::uint32_t>(workers, 1, std::max<std::uint32_t>(pairs / 64, 1));
    const std::uint32_t per_slice = (pairs + slices - 1) / slices;
    std::vector<std::thread> threads;
    for (std::uint32_t i = 1; i < slices; ++i) {
        const std::uint32_t first = std::min(pairs, i * per_slice), end = std::min(pairs, first + per_slice);
        threads.emplace_back([=, &out] { convert_pairs(bgra, stride, width, height, out, first, end); });
    }
    convert_pairs(bgra, stride, width, height, out, 0, std::min(pairs, per_slice));
    for (std::thread& t : threads) t.join();
    return {};
}

}  // namespace tovrick::host
