#pragma once

// Separable Catmull-Rom scaling of 8-bit BGRA pictures (alpha not premultiplied). A
// resizer computes any band of rows of the scaled picture; bands computed apart join
// without seams because every row is placed by its position in the whole picture.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "host/encoder/bgra_image.hpp"

namespace tovrick::host {

class CatmullRomResizer {
public:
    // Rows first_row .. first_row + dst.size() / (dst_width × 4) of `src` scaled to
    // dst_width × dst_height, written packed into `dst`.
    Result<void> resize_rows(const BgraImage& src, std::uint32_t dst_width, std::uint32_t dst_height,
                             std::uint32_t first_row, std::span<std::uint8_t> dst);

    // The filter taps of one axis: for each output sample the first input and the weights
    // (fixed point, summing to 1 << 14), `span` weights per output.
    struct Taps {
        std::uint32_t in = 0;
        std::uint32_t out = 0;
        std::uint32_t span = 0;
        std::vector<std::uint32_t> first;
        std::vector<std::int32_t> weights;
    };
    static Taps make_taps(std::uint32_t in, std::uint32_t out);

private:
    const Taps& taps_for(Taps& cache, std::uint32_t in, std::uint32_t out);

    Taps horizontal_;
    Taps vertical_;
    std::vector<std::uint8_t> rows_;    // horizontally scaled source rows of the band
    std::vector<std::int32_t> sums_;    // one output row being summed
};

}  // namespace tovrick::host
