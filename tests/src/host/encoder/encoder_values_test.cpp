// The pure pieces around the encoders: Annex B reading, sequence header placement,
// long-term reference words and reports, hardware encoder values, the HDR curve and
// the backends that report no hardware.

#include <gtest/gtest.h>

#include "host/encoder/annex_b.hpp"
#include "host/encoder/gpu_preference.hpp"
#include "host/encoder/hardware_encoder_values.hpp"
#include "host/encoder/hardware_encoders.hpp"
#include "host/encoder/hdr_tone_map.hpp"
#include "host/encoder/ltr_control_word.hpp"

namespace tovrick::host {
namespace {

using Bytes = std::vector<std::uint8_t>;
const proto::Codec kH264{proto::CodecValue::H264};
const proto::Codec kHevc{proto::CodecValue::H265};
const proto::Codec kAv1{proto::CodecValue::AV1};

// One unit per header byte, with four- and three-byte start codes in turn.
Bytes units(std::initializer_list<std::uint8_t> headers) {
    Bytes s;
    bool four = true;
    for (const std::uint8_t h : headers) {
        if (four) s.push_back(0);
        s.insert(s.end(), {0, 0, 1, h, 0x88, 0x84});
        four = !four;
    }
    return s;
}
std::uint8_t hevc(std::uint8_t type) { return static_cast<std::uint8_t>(type << 1); }

TEST(AnnexB, KeyPictures) {
    struct Case {
        const char* name;
        proto::Codec codec;
        Bytes stream;
        bool clean_point, key;
    };
    const Case cases[] = {
        {"h264 idr after sps and pps", kH264, units({0x67, 0x68, 0x65}), false, true},
        {"h264 non-idr slice", kH264, units({0x41}), false, false},
        {"h264 clean point", kH264, units({0x41}), true, true},
        {"hevc bla", kHevc, units({hevc(16)}), false, true},
        {"hevc idr", kHevc, units({hevc(19)}), false, true},
        {"hevc cra", kHevc, units({hevc(21)}), false, true},
        {"hevc trail", kHevc, units({hevc(1)}), false, false},
        {"hevc reserved 22", kHevc, units({hevc(22)}), false, false},
        {"av1 without clean point", kAv1, units({0x65}), false, false},
        {"av1 clean point", kAv1, Bytes{1, 2, 3}, true, true},
        {"h264 empty", kH264, Bytes{}, false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_key_picture(c.codec, c.stream, c.clean_point), c.key) << c.name;
}

TEST(AnnexB, SequenceHeaderGoesInFrontOfKeyPicturesWithoutOne) {
    const Bytes header = units({0x67, 0x68});
    struct Case {
        const char* name;
        proto::Codec codec;
        Bytes picture;
        bool key, prepended;
    };
    const Case cases[] = {
        {"h264 key without sps", kH264, units({0x65}), true, true},
        {"h264 key with sps", kH264, units({0x67, 0x68, 0x65}), true, false},
        {"h264 delta", kH264, units({0x41}), false, false},
        {"hevc key without sps", kHevc, units({hevc(19)}), true, true},
        {"hevc key with sps", kHevc, units({hevc(33), hevc(19)}), true, false},
        {"av1 key", kAv1, Bytes{1, 2}, true, false},
    };
    for (const Case& c : cases) {
        Bytes picture = c.picture;
        prepend_sequence_header(c.codec, c.key, header, picture);
        Bytes want = c.prepended ? header : Bytes{};
        want.insert(want.end(), c.picture.begin(), c.picture.end());
        EXPECT_EQ(picture, want) << c.name;
    }
    Bytes picture = units({0x65});
    prepend_sequence_header(kH264, true, {}, picture);
    EXPECT_EQ(picture, units({0x65})) << "no stored header";
}

TEST(LtrControlWord, MapsTheFlowDecisionOntoTheEncoderWord) {
    struct Case {
        link::LtrControl control;
        std::uint32_t word;
    };
    const Case cases[] = {
        {{}, 0},
        {{.keyframe = true}, 0},  // key frames are asked for as forced key frames
        {{.mark = true, .mark_slot = 1}, 0x0000'0101},
        {{.use = true, .use_slot = 1}, 0x0101'0000},
        {{.mark = true, .mark_slot = 0, .use = true, .use_slot = 1}, 0x0101'0001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ltr_control_word(c.control), c.word) << std::hex << c.word;
        link::LtrControl back = c.control;
        back.keyframe = false;
        EXPECT_EQ(ltr_control_from_word(c.word), back) << std::hex << c.word;
    }
}

TEST(LtrInfo, Decoding) {
    struct Case {
        std::optional<std::uint32_t> info;
        std::optional<link::LtrReport> report;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {0x0001'FFFF, link::LtrReport{std::nullopt, 1}},
        {0x0000'0001, link::LtrReport{1, 0}},
        {0x0002'0000, link::LtrReport{0, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_ltr_info(c.info), c.report);
}

TEST(HardwareEncoderValues, Table) {
    EXPECT_EQ(hw_max_bitrate(8'000'000), 12'000'000u);
    EXPECT_EQ(hw_max_bitrate(1'431'655'765), 2'147'483'647u);
    EXPECT_EQ(hw_max_bitrate(1'431'655'766), 2'147'483'647u);
    EXPECT_EQ(hw_max_bitrate(0xFFFF'FFFF), 2'147'483'647u);
    EXPECT_EQ(hw_gop_length(60), 36'000u);
    EXPECT_EQ(hw_frame_size(1920, 1080), (std::uint64_t{1920} << 32) + 1080);
    EXPECT_EQ(hw_frame_rate(30), (std::uint64_t{30} << 32) + 1);
    EXPECT_EQ(hw_sample_duration(0), 10'000'000u);
    EXPECT_EQ(hw_sample_duration(60), 166'666u);
    EXPECT_EQ(hw_output_buffer_size(1920, 1080, 0), 3'110'400u);
    EXPECT_EQ(hw_output_buffer_size(64, 64, 1'000'000), 1'000'000u);
    EXPECT_EQ(hw_use_ltr_value(0), 0x10001u);
    EXPECT_EQ(hw_use_ltr_value(1), 0x10002u);
    EXPECT_EQ(hw_profile(kH264), 100u);
    EXPECT_EQ(hw_profile(kHevc), 1u);
    EXPECT_EQ(hw_profile(kAv1), std::nullopt);

    EXPECT_EQ(hw_ltr_buffer_control(kH264, "Any encoder"), 0x10002u);
    EXPECT_EQ(hw_ltr_buffer_control(kHevc, "NVIDIA HEVC Encoder MFT"), std::nullopt);
    EXPECT_EQ(hw_ltr_buffer_control(kAv1, "NVIDIA AV1 Encoder MFT"), 0x10002u);
    EXPECT_EQ(hw_ltr_buffer_control(kAv1, "Other AV1 Encoder"), std::nullopt);
}

TEST(HdrToneMap, Curve) {
    EXPECT_FLOAT_EQ(sdr_white_factor(1000), 1.0f);
    EXPECT_FLOAT_EQ(sdr_white_factor(2500), 2.5f);
    EXPECT_FLOAT_EQ(sdr_white_factor(0), 1.0f);
    EXPECT_FLOAT_EQ(1.0f / sdr_white_factor(2500), 0.4f);

    const auto at_limit = roll_off({0.75f, 0.5f, 0.0f});
    EXPECT_FLOAT_EQ(at_limit[0], 0.75f);
    EXPECT_FLOAT_EQ(at_limit[1], 0.5f);
    const auto rolled = roll_off({1.0f, 0.5f, 0.25f});
    EXPECT_FLOAT_EQ(rolled[0], 0.875f);
    EXPECT_FLOAT_EQ(rolled[1], 0.4375f);  // the same gain keeps the ratios
    EXPECT_FLOAT_EQ(rolled[2], 0.21875f);
    EXPECT_LT(roll_off({100.0f, 0, 0})[0], 1.0f);

    EXPECT_NEAR(srgb_encode(0.875f), 0.9429f, 1e-3);
    EXPECT_NEAR(srgb_encode(0.75f), 0.8808f, 1e-3);
    EXPECT_FLOAT_EQ(srgb_encode(0.001f), 0.01292f);

    struct Case {
        std::array<float, 3> in;
        float inverse_white;
        std::array<std::uint8_t, 3> out;
    };
    const Case cases[] = {
        {{1, 1, 1}, 1.0f, {240, 240, 240}},
        {{0.75f, 0.75f, 0.75f}, 1.0f, {225, 225, 225}},
        {{-0.5f, 0.0f, 1.0f}, 1.0f, {0, 0, 240}},
        {{2.5f, 2.5f, 2.5f}, 0.4f, {240, 240, 240}},
    };
    for (const Case& c : cases) EXPECT_EQ(tone_map_pixel(c.in, c.inverse_white), c.out);
}

TEST(NoHardware, OffersH264OnlyAndOpensNothing) {
    const auto hw = system_hardware_encoders();
    EXPECT_EQ(hw->available_codecs(), (std::vector<proto::Codec>{kH264}));
    EXPECT_FALSE(hw->windows_to_go_check());
    auto opened = hw->open(HardwareEncoderRequest{kH264, 1920, 1080, 30, 4000, std::nullopt});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), "no hardware encoder available");

    ignore_gpu_preference();  // nothing to override here; must be harmless
    std::uint32_t state = 0;
    EXPECT_EQ(report_unspecified_gpu_preference(&state), 0u);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(report_unspecified_gpu_preference(nullptr), 0xC000000Du);
}

}  // namespace
}  // namespace tovrick::host
