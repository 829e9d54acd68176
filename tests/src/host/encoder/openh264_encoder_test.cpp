// The OpenH264 encoder, checked by an independent decoder: ffprobe reads the stream's
// size, colour description and picture types, ffmpeg decodes it back to pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ffmpeg_tools.hpp"
#include "host/encoder/annex_b.hpp"
#include "host/encoder/openh264_encoder.hpp"

namespace tovrick::host {
namespace {

using testing::H264File;

// Left half red, right half blue.
std::vector<std::uint8_t> halves(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
            const bool left = x < w / 2;
            // The bytes of a pixel are B, G, R, A: 255 in byte 0 makes the right half blue, 255 in
            // byte 2 makes the left half red.
            p[0] = left ? 0 : 255;
            p[1] = 0;
            p[2] = left ? 255 : 0;
            p[3] = 255;
        }
    return px;
}

// Five encoded pictures are joined into one stream. The key flags the encoder reports are compared
// with the NAL types in its bytes and the stream with what ffprobe finds, so a wrong flag can't
// pass just because the encoder agrees with itself.
TEST(OpenH264RoundTrip, DecodesToTheSizeColoursAndDescription) {
    // 322x182 is no multiple of 16 either way, so H.264 codes it as 336x192 and the stream must
    // carry cropping for a decoder to report the true size. 320x240 needs none.
    for (const auto& [w, h] : {std::pair{320u, 240u}, std::pair{322u, 182u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto enc = OpenH264Encoder::create(w, h, 30, 2000);
        ASSERT_TRUE(enc) << enc.error().text();
        std::vector<std::uint8_t> stream;
        std::vector<bool> keys;
        const auto px = halves(w, h);
        for (int i = 0; i < 5; ++i) {
            // Only picture 3 asks for a key. Picture 0 must be one unasked, since a decoder has
            // nothing earlier to predict from.
            auto r = (*enc)->encode_memory(px, i == 3);
            ASSERT_TRUE(r) << r.error().text();
            ASSERT_TRUE(r->has_value());
            keys.push_back((*r)->key);
            const auto types = nal_unit_types(proto::Codec(proto::CodecValue::H264), (*r)->data);
            // NAL type 5 is a slice of an IDR picture, the kind a decoder can start at; it must be
            // there in exactly the pictures reported as keys.
            EXPECT_EQ(std::find(types.begin(), types.end(), 5) != types.end(), i == 0 || i == 3) << "frame " << i;
            EXPECT_FALSE((*r)->ltr);
            stream.insert(stream.end(), (*r)->data.begin(), (*r)->data.end());
        }
        EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false}));
        const H264File file("openh264_test");
        file.write(stream);

        const std::string info =
            file.stream_entries("width,height,color_range,color_space,color_primaries,color_transfer");
        EXPECT_NE(info.find("width=" + std::to_string(w)), std::string::npos) << info;
        EXPECT_NE(info.find("height=" + std::to_string(h)), std::string::npos) << info;
        EXPECT_NE(info.find("color_range=tv"), std::string::npos) << info;
        EXPECT_NE(info.find("color_space=bt709"), std::string::npos) << info;
        EXPECT_NE(info.find("color_primaries=bt709"), std::string::npos) << info;
        EXPECT_NE(info.find("color_transfer=bt709"), std::string::npos) << info;

        EXPECT_EQ(file.picture_types(), "1,I\n0,P\n0,P\n1,I\n0,P\n");

        const std::string rgb = file.first_picture_rgb();
        // Three bytes per pixel confirm that one full picture was decoded. A failed ffmpeg run
        // gives an empty string, and at() would then read out of bounds, hence ASSERT.
        ASSERT_EQ(rgb.size(), std::size_t{w} * h * 3);
        const auto at = [&](std::uint32_t x, std::uint32_t y, int c) {
            return static_cast<unsigned char>(rgb[(std::size_t{y} * w + x) * 3 + c]);
        };
        // The samples lie in the middle of each half, away from the colour edge that chroma
        // subsampling blurs, and the bounds leave almost 35 levels for coding loss.
        EXPECT_GT(at(w / 4, h / 2, 0), 220);  // red on the left
        EXPECT_LT(at(w / 4, h / 2, 2), 35);
        EXPECT_GT(at(3 * w / 4, h / 2, 2), 220);  // blue on the right
        EXPECT_LT(at(3 * w / 4, h / 2, 0), 35);
    }
}

TEST(OpenH264Encoder, RefusesPicturesBeyondTheLimitOnFirstEncode) {
    // 3000x3000 fails though both sides are under 3840: 3000 exceeds the 2160 allowed for the
    // shorter side in either orientation.
    for (const auto& [w, h] : {std::pair{4096u, 2160u}, std::pair{2160u, 4096u}, std::pair{3000u, 3000u}}) {
        auto enc = OpenH264Encoder::create(w, h, 30, 8000);
        ASSERT_TRUE(enc);  // created; the library encoder starts with the first picture
        const std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
        auto r = (*enc)->encode_memory(px, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
    }
    auto portrait = OpenH264Encoder::create(2160, 3840, 30, 8000);
    ASSERT_TRUE(portrait);
    // Exactly at the portrait limit, so the bound is inclusive.
    EXPECT_TRUE((*portrait)->encode_memory(std::vector<std::uint8_t>(2160u * 3840 * 4), false));
}

TEST(OpenH264Encoder, ShortPixelsAndTextures) {
    auto enc = OpenH264Encoder::create(64, 64, 30, 1000);
    ASSERT_TRUE(enc);
    // One byte short of 64 * 64 * 4 = 16384; the failure comes back as a conversion error.
    auto r = (*enc)->encode_memory(std::vector<std::uint8_t>(64 * 64 * 4 - 1), false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("color conversion failed: ")) << r.error().text();
    auto t = (*enc)->encode_texture(GpuTexturePart{}, false);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), "this encoder only takes frames in memory");
    EXPECT_EQ((*enc)->info(), (proto::EncoderInfo{proto::Codec(proto::CodecValue::H264), "OpenH264", false, 64, 64, 0}));
    EXPECT_EQ((*enc)->ltr_slots(), 0);
    EXPECT_FALSE((*enc)->takes_textures());
}

TEST(OpenH264Encoder, BitrateChangesReachTheLibraryOnlyWhenTheyDiffer) {
    auto enc = OpenH264Encoder::create(64, 64, 30, 1000);
    ASSERT_TRUE(enc);
    // The library encoder starts with the first picture, so one is encoded for the later rate
    // changes to reach it.
    ASSERT_TRUE((*enc)->encode_memory(std::vector<std::uint8_t>(64 * 64 * 4), false));
    (*enc)->set_bitrate_kbps(1000);
    // 1000 is the rate given to create, so nothing is passed on.
    EXPECT_TRUE((*enc)->bitrate_calls().empty());
    (*enc)->set_bitrate_kbps(5'000'000);
    // 5,000,000 kbps is 5,000,000,000 bit/s, more than the library's int holds, so both options
    // are capped at 2^31 - 1.
    const std::vector<std::pair<int, int>> want{{ENCODER_OPTION_BITRATE, 2'147'483'647},
                                                {ENCODER_OPTION_MAX_BITRATE, 2'147'483'647}};
    EXPECT_EQ((*enc)->bitrate_calls(), want);
    EXPECT_TRUE((*enc)->encode_memory(std::vector<std::uint8_t>(64 * 64 * 4), false));
}

TEST(OpenH264Encoder, PictureKinds) {
    // A mixed picture holds predicted slices, so a decoder can't start there and it doesn't count
    // as key; skipped and invalid ones yield no picture.
    const std::pair<int, PictureKind> cases[] = {
        {videoFrameTypeIDR, PictureKind::key},      {videoFrameTypeI, PictureKind::key},
        {videoFrameTypeP, PictureKind::predicted},  {videoFrameTypeIPMixed, PictureKind::predicted},
        {videoFrameTypeSkip, PictureKind::none},    {videoFrameTypeInvalid, PictureKind::none}};
    for (const auto& [type, kind] : cases) EXPECT_EQ(openh264_picture_kind(type), kind) << "type " << type;
}

TEST(OpenH264Encoder, Parameters) {
    struct QpCase {
        std::uint32_t kbps;
        int min_qp;
    };
    // The pairs 5999/6000 and 14999/15000 sit on both sides of each step; more bitrate permits a
    // lower minimum QP, that is finer quantisation.
    for (const QpCase c : {QpCase{100, 18}, QpCase{5999, 18}, QpCase{6000, 14}, QpCase{14999, 14}, QpCase{15000, 10}})
        EXPECT_EQ(openh264_min_qp(c.kbps), c.min_qp) << c.kbps;

    SEncParamExt p{};
    fill_openh264_params(p, 1920, 1080, 60, 8000);
    EXPECT_EQ(p.iUsageType, SCREEN_CONTENT_REAL_TIME);
    EXPECT_EQ(p.iRCMode, RC_BITRATE_MODE);
    EXPECT_EQ(p.iTargetBitrate, 8'000'000);
    EXPECT_EQ(p.iMaxBitrate, 8'000'000);
    EXPECT_EQ(p.fMaxFrameRate, 60.0f);
    EXPECT_EQ(p.uiIntraPeriod, 0u);
    EXPECT_EQ(p.iTemporalLayerNum, 1);
    EXPECT_EQ(p.iSpatialLayerNum, 1);
    EXPECT_EQ(p.iMultipleThreadIdc, 0);
    EXPECT_EQ(p.iComplexityMode, LOW_COMPLEXITY);
    EXPECT_EQ(p.eSpsPpsIdStrategy, CONSTANT_ID);
    // 8000 kbps falls in the step from 6000 to 14999, hence 14.
    EXPECT_EQ(p.iMinQp, 14);
    EXPECT_EQ(p.iMaxQp, 42);
    EXPECT_FALSE(p.bEnableFrameSkip);
    EXPECT_FALSE(p.bEnableDenoise || p.bEnableBackgroundDetection || p.bEnableAdaptiveQuant);
    EXPECT_TRUE(p.bEnableSceneChangeDetect);
    EXPECT_FALSE(p.bEnableLongTermReference);
    EXPECT_EQ(p.iLtrMarkPeriod, 30u);
    // 0 leaves the deblocking filter on, despite the field's name.
    EXPECT_EQ(p.iLoopFilterDisableIdc, 0);
    const SSpatialLayerConfig& l = p.sSpatialLayers[0];
    EXPECT_EQ(l.iVideoWidth, 1920);
    EXPECT_EQ(l.iVideoHeight, 1080);
    EXPECT_EQ(l.fFrameRate, 60.0f);
    EXPECT_EQ(l.iSpatialBitrate, 8'000'000);
    EXPECT_EQ(l.iMaxSpatialBitrate, 8'000'000);
    EXPECT_EQ(l.sSliceArgument.uiSliceMode, SM_SINGLE_SLICE);
    EXPECT_EQ(l.sSliceArgument.uiSliceNum, 1u);
    EXPECT_TRUE(l.bVideoSignalTypePresent && l.bColorDescriptionPresent);
    EXPECT_FALSE(l.bFullRange);
    EXPECT_EQ(l.uiColorPrimaries, CP_BT709);
    EXPECT_EQ(l.uiTransferCharacteristics, TRC_BT709);
    EXPECT_EQ(l.uiColorMatrix, CM_BT709);
}

}  // namespace
}  // namespace tovrick::host
