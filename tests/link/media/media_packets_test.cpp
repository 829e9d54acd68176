/*
 * Pins down the bytes of media packets, field by field, since both ends have to agree on them. A
 * packet starts with a 24-byte header whose byte 3 gives the header's length; optional records of
 * type, length and value may extend it, and the payload follows. The tests check the encoder
 * against written-out bytes, then feed the readers headers altered by hand.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "link/media/media_header.hpp"
#include "link/media/media_packets.hpp"

namespace tovrick::link {
namespace {

TEST(MediaHeader, VideoHeaderBytesWithAndWithoutReference) {
    MediaHeader h;
    h.codec = 1;
    h.seq = 0x01020304;
    h.width = 1920;
    h.height = 1080;
    h.stream = 2;
    h.capture_us = 0x1122334455667788;
    const Bytes plain = h.encode();
    // Numbers are little-endian: 1920 is 0x0780 and gives 0x80, 0x07, and 1080 is 0x0438 and gives
    // 0x38, 0x04. Byte 3 is 24, as no record follows.
    const Bytes expected{1, 0, 1, 24, 0x04, 0x03, 0x02, 0x01, 0x80, 0x07, 0x38, 0x04, 2, 0, 0, 0,
                         0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(plain, expected);
    EXPECT_FALSE(media_reference(plain));

    // The reference adds a record of type 1, length 4 and four value bytes, so the header grows to
    // 24 + 6 = 30 and byte 3 with it.
    h.reference = 41;
    const Bytes with_ref = h.encode();
    ASSERT_EQ(with_ref.size(), 30u);
    EXPECT_EQ(with_ref[3], 30);
    EXPECT_EQ((std::vector<std::uint8_t>(with_ref.begin() + 24, with_ref.end())),
              (std::vector<std::uint8_t>{1, 4, 41, 0, 0, 0}));
    EXPECT_EQ(media_reference(with_ref), 41u);
    EXPECT_EQ(media_seq(with_ref), 0x01020304u);
}

TEST(MediaHeader, ReferenceWalkSkipsUnknownRecordsAndStopsAtOneThatDoesNotFit) {
    Bytes header = MediaHeader{}.encode();
    // type 7 length 1, then type 1 length 4.
    header.insert(header.end(), {7, 1, 0xee, 1, 4, 9, 0, 0, 0});
    // Byte 3 has to be raised to 24 + 9 = 33, as it marks where the walk ends. The walk then steps
    // over type 7 by its length and finds the reference behind it.
    header[3] = static_cast<std::uint8_t>(header.size());
    EXPECT_EQ(media_reference(header), 9u);

    Bytes cut = MediaHeader{}.encode();
    cut.insert(cut.end(), {1, 4, 9, 0, 0});  // one value byte short
    cut[3] = static_cast<std::uint8_t>(cut.size());
    EXPECT_FALSE(media_reference(cut));

    Bytes wrong_len = MediaHeader{}.encode();
    // This record fits into the header, but a reference takes four value bytes, so one of length 2
    // is not read as a reference.
    wrong_len.insert(wrong_len.end(), {1, 2, 9, 0});
    wrong_len[3] = static_cast<std::uint8_t>(wrong_len.size());
    EXPECT_FALSE(media_reference(wrong_len));
}

TEST(MediaHeader, PacketCheckRefusesShortOrInconsistentHeaders) {
    const Bytes good = MediaHeader{}.encode();
    EXPECT_TRUE(is_media_packet(good, kMediaVideo));
    EXPECT_FALSE(is_media_packet(good, kMediaAudio));
    // Three bytes end just before the length byte at index 3, so the check has to look at the size
    // first.
    EXPECT_FALSE(is_media_packet(std::span(good).first(3), kMediaVideo));
    Bytes low = good;
    low[3] = 23;
    EXPECT_FALSE(is_media_packet(low, kMediaVideo));
    // The packet has only 24 bytes, so a header length of 25 would reach past its end; 23 above is
    // less than the fixed part.
    Bytes high = good;
    high[3] = 25;
    EXPECT_FALSE(is_media_packet(high, kMediaVideo));
}

TEST(LengthFrame, PrefixHeaderPayloadAndRoomForTheSeal) {
    MediaHeader audio;
    audio.kind = kMediaAudio;
    const Bytes header = audio.encode();
    const std::array<std::uint8_t, 3> payload{7, 8, 9};
    const Bytes frame = build_length_frame(header, payload);
    ASSERT_EQ(frame.size(), 4u + 24 + 3);
    // The prefix counts header and payload, 24 + 3 = 27, but not its own four bytes.
    EXPECT_EQ((std::vector<std::uint8_t>(frame.begin(), frame.begin() + 4)), (std::vector<std::uint8_t>{27, 0, 0, 0}));
    EXPECT_EQ(frame[4], kMediaAudio);
    EXPECT_EQ(frame.back(), 9);
    EXPECT_GE(frame.capacity(), frame.size() + kSealRoom);
}

TEST(CursorPacket, FlagsByVisibilityAndShape) {
    struct Case {
        std::uint8_t visibility;
        CursorShape shape;
        std::uint8_t flags;
    };
    // Visibility 1, 2 and 3 set 0x01 and 2 adds 0x08; an image adds 0x02 and a delivered shape
    // 0x04. Visibility 2 with an image is 0x01 + 0x08 + 0x02 = 0x0b.
    const Case cases[] = {
        {0, CursorShape::unknown, 0x00}, {1, CursorShape::unknown, 0x01}, {2, CursorShape::unknown, 0x09},
        {3, CursorShape::unknown, 0x01}, {0, CursorShape::image, 0x02},   {1, CursorShape::image, 0x03},
        {2, CursorShape::image, 0x0b},   {3, CursorShape::image, 0x03},   {0, CursorShape::delivered, 0x04},
        {1, CursorShape::delivered, 0x05}, {2, CursorShape::delivered, 0x0d}, {3, CursorShape::delivered, 0x05},
    };
    const std::array<std::uint8_t, 4> pixel{1, 2, 3, 4};
    for (const Case& c : cases) {
        // Every case is given the one-pixel image, but only the image shape appends its 4 bytes,
        // for 24 + 4 = 28.
        const CursorUpdate update{c.visibility, 5, c.shape, CursorImage{pixel, 1, 1, 0, 0}};
        const Bytes p = build_media_packet(update);
        EXPECT_EQ(p[1], c.flags) << int(c.visibility) << " " << int(c.shape);
        EXPECT_EQ(p.size(), c.shape == CursorShape::image ? 28u : 24u);
    }
}

TEST(CursorPacket, ImageDimensionsAndPixelsFollowTheHeader) {
    const std::vector<std::uint8_t> rgba(2 * 3 * 4, 0xab);
    const Bytes p = build_media_packet({1, 31, CursorShape::image, CursorImage{rgba, 2, 3, 1, 0x0102}});
    // Width, height and the two values after them sit at bytes 8, 10, 12 and 14, two bytes each.
    // 0x0102 shows the byte order, as it comes out as 0x02, 0x01.
    const Bytes expected_header{2, 0x03, 31, 24, 0, 0, 0, 0, 2, 0, 3, 0, 1, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 24), expected_header);
    EXPECT_EQ(Bytes(p.begin() + 24, p.end()), rgba);
    EXPECT_GE(p.capacity(), p.size() + kSealRoom);

    // A delivered shape sends no pixels, so the packet is the header alone and its image fields
    // stay zero.
    const Bytes without = build_media_packet({1, 31, CursorShape::delivered, {}});
    EXPECT_EQ(without, (Bytes{2, 0x05, 31, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tovrick::link
