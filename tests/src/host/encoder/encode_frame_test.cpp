// How frames reach the encoder (as they are, cropped, scaled in bands) and the
// Catmull-Rom bands behind the scaling.

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "fake_encoder.hpp"
#include "host/encoder/encode_frame.hpp"

namespace tovrick::host {
namespace {

using testing::FakeEncoder;

// Pixel (x, y) holds B = x, G = y, R = x + y, A = 255 (mod 256).
std::vector<std::uint8_t> ramp(std::uint32_t w, std::uint32_t h, std::size_t stride) {
    std::vector<std::uint8_t> px(stride * h, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[y * stride + x * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y);
            p[3] = 255;
        }
    return px;
}

struct Slot {
    Slot(std::uint32_t w, std::uint32_t h) {
        auto e = std::make_unique<FakeEncoder>(w, h);
        fake = e.get();
        slot.encoder = std::move(e);
    }
    EncoderSlot slot;
    FakeEncoder* fake;
};

TEST(EncodeFrame, PathTable) {
    struct Case {
        const char* name;
        std::uint32_t fw, fh;
        std::size_t stride;
        bool own_bytes;  // the encoder reads the frame's own bytes
        bool scaled;
    };
    const Case cases[] = {
        {"exact", 64, 48, 64 * 4, true, false},
        {"one more each way: cropped", 65, 49, 65 * 4, false, false},
        {"exact size, padded rows", 64, 48, 70 * 4, false, false},
        {"two more columns: scaled", 66, 48, 66 * 4, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Slot s(64, 48);
        const auto px = ramp(c.fw, c.fh, c.stride);
        auto r = encode_frame(s.slot, FrameInput{{px, c.fw, c.fh, c.stride}, {}}, true);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_EQ(s.fake->inputs.size(), 1u);
        EXPECT_EQ(s.fake->last_input == px.data(), c.own_bytes);
        const auto& got = s.fake->inputs[0];
        ASSERT_EQ(got.size(), 64u * 48 * 4);
        EXPECT_TRUE(s.fake->forced[0]);
        if (c.scaled) continue;
        // Unscaled paths show each pixel unchanged, the extra column and row dropped.
        EXPECT_EQ(got, ramp(64, 48, 64 * 4));
    }
}

TEST(EncodeFrame, ShortPixelsAreRefusedOnEveryPath) {
    for (const auto& [fw, fh] : {std::pair{64u, 48u}, std::pair{65u, 49u}, std::pair{200u, 100u}}) {
        SCOPED_TRACE(std::to_string(fw) + "x" + std::to_string(fh));
        Slot s(64, 48);
        std::vector<std::uint8_t> px(std::size_t{fw} * fh * 4 - 4);
        auto r = encode_frame(s.slot, FrameInput{{px, fw, fh, std::size_t{fw} * 4}, {}}, false);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with("invalid source image: ")) << r.error().text();
        EXPECT_TRUE(s.fake->inputs.empty());
    }
}

TEST(EncodeFrame, ScaledFlatPictureStaysFlat) {
    Slot s(96, 300);
    std::vector<std::uint8_t> px(std::size_t{250} * 640 * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = 10;
        px[i + 1] = 120;
        px[i + 2] = 240;
        px[i + 3] = 255;
    }
    ASSERT_TRUE(encode_frame(s.slot, FrameInput{{px, 250, 640, 1000}, {}}, false));
    const auto& got = s.fake->inputs.at(0);
    for (std::size_t i = 0; i < got.size(); i += 4)
        ASSERT_EQ((std::array{got[i], got[i + 1], got[i + 2], got[i + 3]}),
                  (std::array<std::uint8_t, 4>{10, 120, 240, 255}))
            << "at byte " << i;
}

TEST(EncodeFrame, EncoderErrorsPassThrough) {
    Slot s(64, 48);
    s.fake->answer = [](bool) -> EncodeResult { return fail("encoding failed: boom"); };
    const auto px = ramp(64, 48, 256);
    auto r = encode_frame(s.slot, FrameInput{{px, 64, 48, 256}, {}}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "encoding failed: boom");
}

TEST(Bands, CountsAndRows) {
    struct Case {
        std::size_t resizers;
        std::uint32_t height, bands, rows;
    };
    const Case cases[] = {{4, 100, 1, 100}, {4, 1080, 4, 270}, {4, 300, 2, 150}, {1, 2160, 1, 2160},
                          {2, 1080, 2, 540}, {4, 1081, 4, 271}, {4, 0, 1, 0}};
    for (const Case& c : cases) {
        const BandPlan p = plan_bands(c.resizers, c.height);
        EXPECT_EQ(p.bands, c.bands) << c.resizers << " resizers, " << c.height << " rows";
        EXPECT_EQ(p.rows_per_band, c.rows) << c.resizers << " resizers, " << c.height << " rows";
    }
}

TEST(Bands, ScalingWorkers) {
    const std::pair<unsigned, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {6, 3}, {7, 3}, {8, 4}, {64, 4}};
    for (const auto& [n, want] : cases) EXPECT_EQ(scaling_workers_for(n), want) << n << " processors";
    EXPECT_EQ(scaling_worker_count(), scaling_workers_for(std::thread::hardware_concurrency()));
}

TEST(CatmullRom, BandsJoinWithoutSeams) {
    // 4 bands of 75 rows computed apart equal the picture computed in one go.
    std::mt19937 rng(3);
    std::vector<std::uint8_t> px(std::size_t{317} * 411 * 4);
    for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    const BgraImage src{px, 317, 411, 317 * 4};
    std::vector<std::uint8_t> whole(std::size_t{200} * 300 * 4), banded(whole.size());
    CatmullRomResizer one;
    ASSERT_TRUE(one.resize_rows(src, 200, 300, 0, whole));
    for (std::uint32_t b = 0; b < 4; ++b) {
        CatmullRomResizer r;
        ASSERT_TRUE(r.resize_rows(src, 200, 300, b * 75, std::span(banded).subspan(b * 75 * 800, 75 * 800)));
    }
    EXPECT_EQ(banded, whole);
}

TEST(CatmullRom, TapsInterpolateAndSumToOne) {
    // Upscaling by 2: each output sample sits a quarter pixel off an input centre.
    const auto t = CatmullRomResizer::make_taps(4, 8);
    for (std::uint32_t i = 0; i < t.out; ++i) {
        const auto* w = t.weights.data() + std::size_t{i} * t.span;
        EXPECT_EQ(std::accumulate(w, w + t.span, 0), 1 << 14) << "output " << i;
    }
    // Halving a two-pixel-wide checkerboard column by column gives its mean.
    std::vector<std::uint8_t> px(8 * 1 * 4);
    for (int x = 0; x < 8; ++x) px[x * 4] = px[x * 4 + 1] = px[x * 4 + 2] = px[x * 4 + 3] = (x / 2) % 2 ? 200 : 0;
    std::vector<std::uint8_t> out(4 * 4);
    CatmullRomResizer r;
    ASSERT_TRUE(r.resize_rows(BgraImage{px, 8, 1, 32}, 4, 1, 0, out));
    EXPECT_LT(out[0], 60);
    EXPECT_GT(out[4], 140);
}

TEST(CatmullRom, RefusesABandOutsideThePicture) {
    std::vector<std::uint8_t> px(16 * 16 * 4);
    std::vector<std::uint8_t> out(8 * 4 * 3);
    CatmullRomResizer r;
    EXPECT_FALSE(r.resize_rows(BgraImage{px, 16, 16, 64}, 8, 8, 6, out));
    EXPECT_TRUE(r.resize_rows(BgraImage{px, 16, 16, 64}, 8, 8, 5, out));
}

}  // namespace
}  // namespace tovrick::host
