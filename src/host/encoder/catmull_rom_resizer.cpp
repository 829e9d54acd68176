#include "host/encoder/catmull_rom_resizer.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tovrick::host {
namespace {

constexpr int kWeightBits = 14;
constexpr std::int32_t kOne = 1 << kWeightBits;

double catmull_rom(double x) {
    x = std::abs(x);
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

inline std::uint8_t to_pixel(std::int32_t sum) {
    return static_cast<std::uint8_t>(std::clamp((sum + (kOne >> 1)) >> kWeightBits, 0, 255));
}

}  // namespace

CatmullRomResizer::Taps CatmullRomResizer::make_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    t.in = in;
    t.out = out;
    const double ratio = static_cast<double>(in) / out;
    const double scale = std::max(ratio, 1.0);  // a downscale widens the filter
    const double support = 2.0 * scale;
    t.span = std::min<std::uint32_t>(in, static_cast<std::uint32_t>(std::ceil(2.0 * support)) + 1);
    t.first.resize(out);
    t.weights.assign(std::size_t{out} * t.span, 0);
    std::vector<double> w(t.span);
    for (std::uint32_t i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * ratio;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const std::uint32_t first =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(lo, 0, std::int64_t{in} - t.span));
        double total = 0.0;
        for (std::uint32_t k = 0; k < t.span; ++k) {
            w[k] = catmull_rom((first + k + 0.5 - centre) / scale);
            total += w[k];
        }
        std::int32_t* dst = t.weights.data() + std::size_t{i} * t.span;
        std::int32_t sum = 0;
        std::uint32_t peak = 0;
        for (std::uint32_t k = 0; k < t.span; ++k) {
            dst[k] = static_cast<std::int32_t>(std::lround(w[k] / total * kOne));
            sum += dst[k];
            if (dst[k] > dst[peak]) peak = k;
        }
        dst[peak] += kOne - sum;  // the rounding remainder, so flat areas stay flat
        t.first[i] = first;
    }
    return t;
}

const CatmullRomResizer::Taps& CatmullRomResizer::taps_for(Taps& cache, std::uint32_t in, std::uint32_t out) {
    if (cache.in != in || cache.out != out) cache = make_taps(in, out);
    return cache;
}

Result<void> CatmullRomResizer::resize_rows(const BgraImage& src, std::uint32_t dst_width, std::uint32_t dst_height,
                                            std::uint32_t first_row, std::span<std::uint8_t> dst) {
    if (auto ok = check_bgra_image(src); !ok) return ok;
    if (src.width == 0 || src.height == 0 || dst_width == 0 || dst_height == 0)
        return fail("can't scale an empty image");
    const std::size_t dst_row = std::size_t{dst_width} * 4;
    const auto rows = static_cast<std::uint32_t>(dst.size() / dst_row);
    if (dst.size() % dst_row != 0 || first_row + rows > dst_height)
        return fail("the destination band doesn't fit a " + std::to_string(dst_width) + "x" +
                    std::to_string(dst_height) + " image");
    if (rows == 0) return {};

    const Taps& h = taps_for(horizontal_, src.width, dst_width);
    const Taps& v = taps_for(vertical_, src.height, dst_height);
    const std::uint32_t src_top = v.first[first_row];
    const std::uint32_t src_end = v.first[first_row + rows - 1] + v.span;

    rows_.resize(std::size_t{src_end - src_top} * dst_row);
    for (std::uint32_t y = src_top; y < src_end; ++y) {
        const std::uint8_t* in = src.bytes.data() + std::size_t{y} * src.stride;
        std::uint8_t* out = rows_.data() + std::size_t{y - src_top} * dst_row;
        for (std::uint32_t x = 0; x < dst_width; ++x) {
            const std::uint8_t* p = in + std::size_t{h.first[x]} * 4;
            const std::int32_t* w = h.weights.data() + std::size_t{x} * h.span;
            std::int32_t b = 0, g = 0, r = 0, a = 0;
            for (std::uint32_t k = 0; k < h.span; ++k, p += 4) {
                b += w[k] * p[0];
                g += w[k] * p[1];
                r += w[k] * p[2];
                a += w[k] * p[3];
            }
            out[4 * x] = to_pixel(b);
            out[4 * x + 1] = to_pixel(g);
            out[4 * x + 2] = to_pixel(r);
            out[4 * x + 3] = to_pixel(a);
        }
    }

    sums_.resize(dst_row);
    std::span<std::int32_t> sums(sums_);
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint32_t row = first_row + y;
        const std::int32_t* w = v.weights.data() + std::size_t{row} * v.span;
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint32_t k = 0; k < v.span; ++k) {
            const std::uint8_t* in = rows_.data() + std::size_t{v.first[row] + k - src_top} * dst_row;
            const std::int32_t wk = w[k];
            for (std::size_t i = 0; i < dst_row; ++i) sums[i] += wk * in[i];
        }
        std::uint8_t* out = dst.data() + std::size_t{y} * dst_row;
        for (std::size_t i = 0; i < dst_row; ++i) out[i] = to_pixel(sums[i]);
    }
    return {};
}

}  // namespace tovrick::host
