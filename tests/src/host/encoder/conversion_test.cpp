// BGRA to I420 against the BT.709 reference colours and against libswscale's own
// BT.709 limited-range conversion with area averaging as an independent reference.

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "host/encoder/bgra_to_i420.hpp"

namespace tovrick::host {
namespace {

struct Planes {
    Planes(std::uint32_t w, std::uint32_t h)
        : y(std::size_t{w} * h), u(std::size_t{chroma_side(w)} * chroma_side(h)), v(u.size()) {}
    I420Planes view() { return {y, u, v}; }
    std::vector<std::uint8_t> y, u, v;
};

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

TEST(BgraToI420, ReferenceColoursWithinOne) {
    struct Case {
        const char* name;
        std::uint8_t r, g, b;
        int y, u, v;
    };
    const Case cases[] = {{"white", 255, 255, 255, 235, 128, 128}, {"black", 0, 0, 0, 16, 128, 128},
                          {"red", 255, 0, 0, 63, 102, 240},        {"green", 0, 255, 0, 173, 42, 26},
                          {"blue", 0, 0, 255, 32, 240, 118}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto px = solid(4, 4, c.r, c.g, c.b);
        Planes p(4, 4);
        ASSERT_TRUE(bgra_to_i420(px, 16, 4, 4, p.view()));
        EXPECT_NEAR(p.y[5], c.y, 1);
        EXPECT_NEAR(p.u[3], c.u, 1);
        EXPECT_NEAR(p.v[3], c.v, 1);
    }
}

TEST(BgraToI420, OddEdgesAverageOnlyThePixelsThatExist) {
    // 3 × 3: the last chroma column and row cover 2 pixels, the corner 1.
    std::vector<std::uint8_t> px(3 * 3 * 4, 0);
    const auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = &px[(y * 3 + x) * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) set(x, y, 255, 255, 255);  // white everywhere
    set(2, 2, 0, 0, 255);                                       // a blue corner of its own
    Planes p(3, 3);
    ASSERT_TRUE(bgra_to_i420(px, 12, 3, 3, p.view()));
    EXPECT_NEAR(p.u[3], 240, 1);  // the corner block holds only the blue pixel
    EXPECT_NEAR(p.v[3], 118, 1);
    EXPECT_NEAR(p.u[1], 128, 1);  // the right column block: two white pixels
    EXPECT_NEAR(p.y[8], 32, 1);
}

TEST(BgraToI420, ReadsRowsAtTheirStride) {
    const std::uint32_t w = 2, h = 2;
    std::vector<std::uint8_t> px(2 * 16, 0xEE);  // padding bytes that must not be read as pixels
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            std::uint8_t* q = &px[y * 16 + x * 4];
            q[0] = q[1] = q[2] = 0;
        }
    Planes p(w, h);
    ASSERT_TRUE(bgra_to_i420(px, 16, w, h, p.view()));
    EXPECT_EQ(p.y, (std::vector<std::uint8_t>{16, 16, 16, 16}));
    EXPECT_NEAR(p.u[0], 128, 1);
}

TEST(BgraToI420, RefusesShortBuffers) {
    Planes p(4, 4);
    std::vector<std::uint8_t> px(4 * 4 * 4 - 1);
    auto r = bgra_to_i420(px, 16, 4, 4, p.view());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("63 bytes"), std::string::npos) << r.error().text();
    EXPECT_FALSE(bgra_to_i420(std::vector<std::uint8_t>(64), 12, 4, 4, p.view()));  // stride below a row
}

// Even sizes only: at an odd edge libswscale weighs the missing pixels its own way.
TEST(BgraToI420, MatchesLibswscaleOnNoise) {
    for (const auto& [w, h] : {std::pair{64u, 48u}, std::pair{34u, 18u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::mt19937 rng(7);
        std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
        for (auto& b : px) b = static_cast<std::uint8_t>(rng());
        Planes ours(w, h), theirs(w, h);
        ASSERT_TRUE(bgra_to_i420(px, w * 4, w, h, ours.view()));

        SwsContext* sws = sws_getContext(static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_BGRA, static_cast<int>(w),
                                         static_cast<int>(h), AV_PIX_FMT_YUV420P, SWS_AREA, nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                                 1 << 16, 1 << 16);
        const std::uint8_t* src[1] = {px.data()};
        const int src_stride[1] = {static_cast<int>(w * 4)};
        std::uint8_t* dst[3] = {theirs.y.data(), theirs.u.data(), theirs.v.data()};
        const int cw = static_cast<int>(chroma_side(w));
        const int dst_stride[3] = {static_cast<int>(w), cw, cw};
        sws_scale(sws, src, src_stride, 0, static_cast<int>(h), dst, dst_stride);
        sws_freeContext(sws);

        const auto max_diff = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
            int m = 0;
            for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
            return m;
        };
        EXPECT_LE(max_diff(ours.y, theirs.y), 1);
        EXPECT_LE(max_diff(ours.u, theirs.u), 1);
        EXPECT_LE(max_diff(ours.v, theirs.v), 1);
    }
}

}  // namespace
}  // namespace tovrick::host
