#pragma once

// Synthetic screen pictures for the encoder benchmarks: a still desktop, text scrolling
// up, and a moving noisy region over a gradient.

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace tovrick::host::bench {

enum class Content : int { still = 0, scrolling_text = 1, moving = 2 };

inline std::string_view content_name(Content c) {
    return c == Content::still ? "still" : c == Content::scrolling_text ? "scrolling_text" : "moving";
}

// `count` BGRA pictures of w × h.
inline std::vector<std::vector<std::uint8_t>> screen_pictures(Content content, std::uint32_t w, std::uint32_t h,
                                                              int count) {
    std::mt19937 rng(11);
    // A page of "glyphs": dark 6 × 10 blocks on white, lines 14 pixels apart.
    const std::uint32_t page_h = h * 2;
    std::vector<std::uint8_t> page(std::size_t{w} * page_h * 4, 255);
    for (std::uint32_t line = 0; line + 14 <= page_h; line += 14)
        for (std::uint32_t x = 8; x + 8 <= w; x += 8) {
            if (rng() % 5 == 0) continue;  // spaces
            for (std::uint32_t y = line + 2; y < line + 12; ++y)
                for (std::uint32_t dx = 0; dx < 6; ++dx) {
                    std::uint8_t* p = &page[(std::size_t{y} * w + x + dx) * 4];
                    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(rng() % 60);
                }
        }
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
                switch (content) {
                    case Content::still:
                        p[0] = static_cast<std::uint8_t>(x * 255 / w);
                        p[1] = static_cast<std::uint8_t>(y * 255 / h);
                        p[2] = 128;
                        break;
                    case Content::scrolling_text: {
                        const std::uint32_t row = (y + static_cast<std::uint32_t>(i) * 4) % page_h;
                        const std::uint8_t* q = &page[(std::size_t{row} * w + x) * 4];
                        p[0] = q[0], p[1] = q[1], p[2] = q[2];
                        break;
                    }
                    case Content::moving: {
                        const std::uint32_t shift = static_cast<std::uint32_t>(i) * 12;
                        p[0] = static_cast<std::uint8_t>((x + shift) * 255 / (w + shift));
                        p[1] = static_cast<std::uint8_t>((y + shift / 2) % 256);
                        p[2] = static_cast<std::uint8_t>((x + y + shift) % 256);
                        const std::uint32_t bx = (shift * 3) % (w > 256 ? w - 256 : 1), by = h / 3;
                        if (x >= bx && x < bx + 256 && y >= by && y < by + 256) p[0] = p[1] = p[2] = rng() & 0xFF;
                        break;
                    }
                }
                p[3] = 255;
            }
        out.push_back(std::move(px));
    }
    return out;
}

}  // namespace tovrick::host::bench
