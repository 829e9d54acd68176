#include <gtest/gtest.h>

#include "proto/handshake.hpp"
#include "wire_test_support.hpp"

namespace tovrick::proto {
namespace {

using namespace testing_wire;

const QualitySettings kHd{60, 8000, 1080, true, Codec(CodecValue::H264), false};
const std::string kHdHex = "85 18 3c 19 1f40 19 0438 f5 00";

TEST(HandshakeGolden, MapRecords) {
    expect_reads("a2 00 01 02 42 aabb", HandshakeInit{HandshakePattern(HandshakePatternValue::First), std::nullopt, {0xaa, 0xbb}});
    expect_reads("a4 00 02 01 f6 02 42 aabb 09 61 78",
                 HandshakeInit{HandshakePattern(HandshakePatternValue::Pairing), std::nullopt, {0xaa, 0xbb}},
                 "a2 00 02 02 42 aabb");
    expect_reads("a3 00 02 01 41 01 02 41 02", HandshakeInit{HandshakePattern::from_wire(2), Bytes{1}, {2}});
    expect_reads("a2 00 07 02 40", HandshakeInit{HandshakePattern::from_wire(7), std::nullopt, {}});
    // A repeated key keeps the later value.
    expect_reads("a3 00 00 02 40 00 01", HandshakeInit{HandshakePattern::from_wire(1), std::nullopt, {}}, "a2 00 01 02 40");
    expect_reads("a1 00 03", HandshakeReply{HandshakeRefusal(HandshakeRefusalValue::PairingUnavailable), {}, {}, {}});
    expect_reads("bf 00 03 ff", HandshakeReply{HandshakeRefusal::from_wire(3), {}, {}, {}}, "a1 00 03");
    expect_reads("a2 02 41 01 03 41 02", HandshakeReply{std::nullopt, std::nullopt, Bytes{1}, Bytes{2}});
    expect_reads("a0", HandshakeReply{});
    EXPECT_EQ(testing_hex::hex(encode_handshake_reply_frame(HandshakeReply{HandshakeRefusal::from_wire(3), {}, {}, {}})),
              normal_hex("03 00 00 00 a1 00 03"));
    EXPECT_EQ(testing_hex::hex(encode_handshake_init(HandshakePattern(HandshakePatternValue::Known), std::nullopt, {9})),
              normal_hex("a2 00 00 02 41 09"));
}

TEST(HandshakeGolden, ArrayRecords) {
    EXPECT_EQ(testing_hex::hex(encode_handshake_finish({1, 2})), normal_hex("04 00 00 00 81 42 0102"));
    expect_reads("9f 42 0102 00 ff", HandshakeFinish{{1, 2}}, "81 42 0102");

    ControllerIntro intro{1, "c", "l", kHd, true, {StreamView{0, 0}}, false, SessionMode::Desktop};
    const std::string head = "01 61 63 61 6c " + kHdHex + " f5 81 82 00 00";
    expect_reads("86 " + head, intro);
    intro.privacy = true;
    expect_reads("87 " + head + " f5", intro);
    intro.privacy = false;
    intro.mode = SessionMode::ViewOnly;
    expect_reads("88 " + head + " f4 03", intro);
    intro.mode = SessionMode::TerminalOnly;
    expect_reads("88 " + head + " f4 f5", intro);
    intro.mode = SessionMode::ApplicationOnly;
    expect_reads("88 " + head + " f4 02", intro);
    intro.mode = SessionMode::Desktop;
    expect_reads("88 " + head + " f4 f4", intro, "86 " + head);
    expect_reads("89 " + head + " f4 f4 00", intro, "86 " + head);

    expect_reads("81 01", HostVerdict{1, std::nullopt});
    expect_reads("82 01 f6", HostVerdict{1, std::nullopt}, "81 01");
    expect_reads("82 01 02", HostVerdict{1, VerdictRefusal(VerdictRefusalValue::TerminalUnavailable)});
    expect_reads("82 01 09", HostVerdict{1, VerdictRefusal::from_wire(9)});
}

TEST(HandshakeErrors, PathsAndPositions) {
    const std::string head = "01 61 63 61 6c " + kHdHex + " f5 81 82 00 00";
    expect_errors({
        {decode_error<HandshakeInit>, "a1 02 41 00", missing(0, "HandshakeInit::pattern", 0)},
        {decode_error<HandshakeInit>, "a1 00 01", missing(2, "HandshakeInit::noise", 0)},
        {decode_error<HandshakeInit>, "82 00 01", "unexpected type array at position 0: expected map"},
        {decode_error<HandshakeInit>, "a2 00 1b 0000000100000000 02 40",
         "4294967296 overflows target type at position 2: when converting u64 to u32"},
        {decode_error<HandshakeReply>, "a1 00 f7", "unexpected type undefined at position 2: expected u32"},
        {decode_error<HandshakeFinish>, "80", missing(0, "HandshakeFinish::noise", 0)},
        {decode_error<ControllerIntro>, "88 " + head + " f4 01", "decode error at position 23: unknown session mode"},
        {decode_error<ControllerIntro>, "88 " + head + " f4 f6", "decode error at position 23: unknown session mode"},
        {decode_error<ControllerIntro>, "87 " + head + " f6", "unexpected type null at position 22: expected bool"},
        {decode_error<ControllerIntro>, "85 01 61 63 61 6c " + kHdHex + " f5", missing(5, "ControllerIntro::view", 0)},
        {decode_error<ControllerIntro>, "83 01 61 63 61 6c", missing(3, "ControllerIntro::settings", 0)},
        {decode_error<ControllerIntro>, "86 01 61 63 61 6c " + kHdHex + " 01 80",
         "unexpected type u8 at position 17: expected bool"},
        {decode_error<HostVerdict>, "80", missing(0, "HostVerdict::version", 0)},
    });
}

TEST(Handshake, DisplayFormsOfOpenValues) {
    EXPECT_EQ(display(HandshakePattern(HandshakePatternValue::Pairing)), "Pairing");
    EXPECT_EQ(display(HandshakePattern::from_wire(7)), "Unknown(7)");
    EXPECT_EQ(display(HandshakeRefusal(HandshakeRefusalValue::Malformed)), "Malformed");
    EXPECT_EQ(display(HandshakeRefusal::from_wire(12)), "Unknown(12)");
    EXPECT_EQ(display(VerdictRefusal(VerdictRefusalValue::Incompatible)), "Incompatible");
    EXPECT_EQ(display(VerdictRefusal::from_wire(9)), "Unknown(9)");
}

}  // namespace
}  // namespace tovrick::proto
