/*
 * Checks cursor and frame pixels byte by byte. parse_pointer_shape turns delivered data into a
 * shape for drawing into frames and an image for the client; blend_cursor_pixel applies one shape
 * pixel to one frame pixel, copy_desktop_frame draws a clipped pointer into a pooled copy, and
 * copy_staging_pixels drops row padding and rotates. Frames hold B, G, R, A while images hold R,
 * G, B, A, so the same colour appears in both orders below. Shape and image may also differ in
 * content, because only a frame has a background to invert.
 */
#include <gtest/gtest.h>

#include "host/capture/pointer_shape.hpp"
#include "host/capture/staging_copy.hpp"

namespace tovrick::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A monochrome shape of one row per string: 'i' inverts (AND 1, XOR 1), '.' transparent
// (AND 1, XOR 0), 'b' black (AND 0, XOR 0), 'w' white (AND 0, XOR 1). Pitch 2 bytes.
Bytes mono(const std::vector<std::string>& rows) {
    const std::size_t h = rows.size();
    // Holds all AND rows first and then all XOR rows, each 2 bytes long: four text rows give 4 * 2
    // * 2 = 16 bytes.
    Bytes masks(2 * h * 2, 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            const char c = rows[y][x];
            // The leftmost pixel is the highest bit: x = 0 gives 0x80 in byte 0, and x = 9 gives
            // 0x40 in byte 1.
            const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
            if (c == 'i' || c == '.') masks[y * 2 + x / 8] |= bit;
            if (c == 'i' || c == 'w') masks[(h + y) * 2 + x / 8] |= bit;
        }
    return masks;
}

std::array<std::uint8_t, 4> rgba_at(const proto::CursorShape& image, std::size_t x, std::size_t y) {
    const auto* p = image.rgba.data() + (y * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

constexpr std::array<std::uint8_t, 4> kClear{0, 0, 0, 0}, kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};

TEST(PointerShape, MonochromeIBeamInvertsInFramesAndIsOutlinedInTheImage) {
    const Bytes masks = mono({"...", ".i.", ".i.", "..."});
    // The height of 8 counts both masks, so the visible shape has 4 rows. The hot spot row 9 lies
    // outside and ends as 3, the last row.
    const auto parsed = parse_pointer_shape({kPointerTypeMonochrome, 3, 8, 2, 1, 9}, masks);
    ASSERT_TRUE(parsed.shape && parsed.image);
    EXPECT_EQ(parsed.image->width, 3);
    EXPECT_EQ(parsed.image->height, 4);
    EXPECT_EQ(parsed.image->hot_x, 1);
    EXPECT_EQ(parsed.image->hot_y, 3);  // clamped into the shape
    EXPECT_EQ(rgba_at(*parsed.image, 1, 1), kBlack);
    EXPECT_EQ(rgba_at(*parsed.image, 1, 2), kBlack);
    // An image cannot invert what lies below it, so the inverting pixels become black and their
    // direct neighbours white, which keeps the beam visible on any background.
    for (auto [x, y] : {std::pair{0, 1}, {2, 1}, {1, 0}, {0, 2}, {2, 2}, {1, 3}})
        EXPECT_EQ(rgba_at(*parsed.image, x, y), kWhite) << x << "," << y;
    // The corners touch the beam only diagonally and stay transparent.
    for (auto [x, y] : {std::pair{0, 0}, {2, 0}, {0, 3}, {2, 3}}) EXPECT_EQ(rgba_at(*parsed.image, x, y), kClear);

    std::uint8_t pixel[4] = {10, 20, 30, 40};
    blend_cursor_pixel(*parsed.shape, 1, 1, pixel);
    // Inverting gives 255 - 10, 255 - 20 and 255 - 30; the fourth byte of the frame pixel stays
    // 40.
    EXPECT_EQ(Bytes(pixel, pixel + 4), (Bytes{245, 235, 225, 40}));
    blend_cursor_pixel(*parsed.shape, 0, 0, pixel);  // transparent
    EXPECT_EQ(Bytes(pixel, pixel + 4), (Bytes{245, 235, 225, 40}));

    // One visible row, hence height 2. Without inverting pixels no outline is added, so black and
    // white come through as they are.
    const auto plain = parse_pointer_shape({kPointerTypeMonochrome, 2, 2, 2, 0, 0}, mono({"bw"}));
    ASSERT_TRUE(plain.image);
    EXPECT_EQ(rgba_at(*plain.image, 0, 0), kBlack);
    EXPECT_EQ(rgba_at(*plain.image, 1, 0), kWhite);
    blend_cursor_pixel(*plain.shape, 1, 0, pixel);
    EXPECT_EQ(Bytes(pixel, pixel + 4), (Bytes{255, 255, 255, 40}));
}

TEST(PointerShape, ColourPixelsBlendByStraightAlpha) {
    // Delivered as B, G, R, A with a pitch wider than the row.
    const Bytes delivered{255, 255, 255, 128, 0, 0, 255, 255, 9, 9};
    // Two pixels take 8 of the 10 bytes in the row; the two 9s are padding and must not reach the
    // image.
    const auto parsed = parse_pointer_shape({kPointerTypeColour, 2, 1, 10, 0, 0}, delivered);
    ASSERT_TRUE(parsed.shape && parsed.image);
    EXPECT_EQ(parsed.image->rgba, (Bytes{255, 255, 255, 128, 255, 0, 0, 255}));

    std::uint8_t black[4] = {0, 0, 0, 255};
    blend_cursor_pixel(*parsed.shape, 0, 0, black);
    // White at alpha 128 over black gives 255 * 128 / 255 = 128 in each colour.
    EXPECT_EQ(Bytes(black, black + 4), (Bytes{128, 128, 128, 255}));
    std::uint8_t grey[4] = {50, 60, 70, 0};
    blend_cursor_pixel(*parsed.shape, 1, 0, grey);
    EXPECT_EQ(Bytes(grey, grey + 4), (Bytes{0, 0, 255, 0}));  // opaque red replaces, alpha kept
}

TEST(PointerShape, MaskedColourReplacesOrXors) {
    // Pixels: mask 0 blue; mask 255 with colour 0 (unchanged); mask 255 with colour (inverting).
    const Bytes delivered{255, 0, 0, 0, 0, 0, 0, 255, 0xff, 0xff, 0xff, 255};
    // The fourth byte is a mask here and not an alpha: 0 replaces the frame's colour, 255 XORs
    // with it.
    const auto parsed = parse_pointer_shape({kPointerTypeMaskedColour, 3, 1, 12, 0, 0}, delivered);
    ASSERT_TRUE(parsed.shape && parsed.image);
    std::uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4}, c[4] = {1, 2, 3, 4};
    blend_cursor_pixel(*parsed.shape, 0, 0, a);
    blend_cursor_pixel(*parsed.shape, 1, 0, b);
    blend_cursor_pixel(*parsed.shape, 2, 0, c);
    EXPECT_EQ(Bytes(a, a + 4), (Bytes{255, 0, 0, 4}));
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{1, 2, 3, 4}));
    // 1, 2 and 3 XOR 255 give 254, 253 and 252, and the frame's own fourth byte is kept.
    EXPECT_EQ(Bytes(c, c + 4), (Bytes{254, 253, 252, 4}));
    // Blue with mask 0 is opaque in the image, so the mask must not be copied over as alpha.
    EXPECT_EQ(rgba_at(*parsed.image, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(rgba_at(*parsed.image, 1, 0), kWhite);  // transparent neighbour of the inverting pixel
    EXPECT_EQ(rgba_at(*parsed.image, 2, 0), kBlack);
}

TEST(PointerShape, InconsistentShapesGiveNoImage) {
    struct Case {
        const char* what;
        PointerShapeInfo info;
        std::size_t bytes;
        bool shape;
        bool image;
    };
    // A shape too high for an image can still be drawn into frames, so the two results are checked
    // apart. The other limits are just missed: 2 x 2 colour pixels need 16 bytes and get 15, 17
    // mono columns need 3 bytes per row and get a pitch of 2, and 8 x 4 mono needs 4 mask bytes
    // and gets 3.
    const std::vector<Case> cases{
        {"257 wide", {kPointerTypeColour, 257, 1, 257 * 4, 0, 0}, 257 * 4, false, false},
        {"257 high", {kPointerTypeColour, 1, 257, 4, 0, 0}, 257 * 4, true, false},
        {"short data", {kPointerTypeColour, 2, 2, 8, 0, 0}, 15, false, false},
        {"pitch below the row", {kPointerTypeColour, 2, 2, 4, 0, 0}, 64, false, false},
        {"mono pitch too narrow", {kPointerTypeMonochrome, 17, 2, 2, 0, 0}, 64, false, false},
        {"mono short masks", {kPointerTypeMonochrome, 8, 4, 1, 0, 0}, 3, false, false},
        {"zero height", {kPointerTypeColour, 2, 0, 8, 0, 0}, 64, false, false},
    };
    for (const Case& c : cases) {
        const Bytes buffer(c.bytes, 0x80);
        const auto parsed = parse_pointer_shape(c.info, buffer);
        EXPECT_EQ(parsed.shape.has_value(), c.shape) << c.what;
        EXPECT_EQ(parsed.image != nullptr, c.image) << c.what;
    }
}

class DesktopFrameCopy : public ::testing::Test {
protected:
    // An opaque black picture. It is not offered to the pool, so a pool size of 1 later can only
    // come from the drawn copy.
    FrameRef base_frame(std::uint32_t w, std::uint32_t h) {
        FrameRef frame = take_frame(pool, w, h);
        auto pixels = frame_pixels_mut(*frame);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : 0);
        return frame;
    }
    // An opaque white shape, 10 x 2.
    PointerShape white_bar() {
        const Bytes delivered(10 * 2 * 4, 255);
        // Dereferences the optional without a check: the data must fit 10 x 2 pixels at a pitch of
        // 40, which its 80 bytes do.
        return *parse_pointer_shape({kPointerTypeColour, 10, 2, 40, 0, 0}, delivered).shape;
    }
    FramePool pool;
};

TEST_F(DesktopFrameCopy, PointerOffTheLeftEdgeIsClipped) {
    const FrameRef base = base_frame(8, 4);
    const PointerShape bar = white_bar();
    // At x = -5 the shape's columns 5 to 9 land on frame columns 0 to 4, and at y = 1 its two rows
    // land on rows 1 and 2.
    const auto drawn = copy_desktop_frame({&bar, true, -5, 1}, base, CaptureInstant{} + std::chrono::seconds(3), pool);
    ASSERT_TRUE(drawn);
    ASSERT_NE(*drawn, base);
    EXPECT_EQ((*drawn)->capture_time, CaptureInstant{} + std::chrono::seconds(3));
    const auto& px = *(*drawn)->pixels;
    // The 8 is the frame's width. One byte per pixel is enough, as each pixel is either black or
    // white.
    auto white = [&](int x, int y) { return px[(y * 8 + x) * 4] == 255; };
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(white(x, 1), x < 5) << x;  // shape columns 5 to 9
        EXPECT_EQ(white(x, 2), x < 5) << x;
        EXPECT_FALSE(white(x, 0));
        EXPECT_FALSE(white(x, 3));
    }
    EXPECT_EQ((*base->pixels)[(1 * 8) * 4], 0);  // the base is only read
    EXPECT_EQ(pool.size(), 1u);
}

TEST_F(DesktopFrameCopy, NothingToDrawGivesTheBaseItself) {
    const FrameRef base = base_frame(8, 4);
    const PointerShape bar = white_bar();
    // The bar starts just past the right edge at 8, ends just before the left edge at -10, is
    // hidden, or has no shape at all.
    for (const PointerOverlay& overlay : {PointerOverlay{&bar, true, 8, 0}, PointerOverlay{&bar, true, -10, 0},
                                          PointerOverlay{&bar, false, 0, 0}, PointerOverlay{nullptr, true, 0, 0}}) {
        const auto drawn = copy_desktop_frame(overlay, base, CaptureInstant{}, pool);
        ASSERT_TRUE(drawn);
        // Compares the references: the base itself comes back, so no copy is made when there is
        // nothing to draw.
        EXPECT_EQ(*drawn, base);
    }
}

TEST(StagingCopy, RotationsAndPitch) {
    // 3 x 2 source with a 16-byte pitch; each pixel's bytes are its index.
    const std::uint32_t w = 3, h = 2, pitch = 16;
    // The 4 bytes after each 12-byte row keep 0xEE, so padding copied by mistake would show up as
    // 238 in the order.
    std::vector<std::uint8_t> source(pitch * h, 0xEE);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int b = 0; b < 4; ++b) source[y * pitch + x * 4 + b] = static_cast<std::uint8_t>(y * w + x);
    struct Case {
        std::uint8_t rotation;
        std::vector<std::uint8_t> order;  // source pixel index of each packed destination pixel
    };
    // Rotation 1 is a quarter turn clockwise: rows 0 1 2 and 3 4 5 become 3 0, 4 1 and 5 2.
    // Rotation 2 is a half turn, and 3 is a quarter turn the other way.
    const std::vector<Case> cases{{0, {0, 1, 2, 3, 4, 5}},
                                  {1, {3, 0, 4, 1, 5, 2}},
                                  {2, {5, 4, 3, 2, 1, 0}},
                                  {3, {2, 5, 1, 4, 0, 3}}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> dest(w * h * 4, 0);
        copy_staging_pixels(source, pitch, w, h, c.rotation, dest);
        std::vector<std::uint8_t> order;
        for (std::size_t i = 0; i < dest.size(); i += 4) order.push_back(dest[i]);
        EXPECT_EQ(order, c.order) << int(c.rotation);
    }
    // Large enough to cross tile borders: a quarter turn each way is the identity.
    const std::uint32_t big_w = 70, big_h = 33;
    std::vector<std::uint8_t> big(big_w * big_h * 4), once(big.size()), twice(big.size());
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    copy_staging_pixels(big, big_w * 4, big_w, big_h, 1, once);
    // The first turn swapped the sides, so the source is now 33 wide and 70 high with a pitch of
    // 33 * 4 = 132 bytes.
    copy_staging_pixels(once, big_h * 4, big_h, big_w, 3, twice);
    EXPECT_EQ(twice, big);
}

}  // namespace
}  // namespace tovrick::host
