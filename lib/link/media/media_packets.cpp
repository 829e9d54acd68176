/*
 * Builds outgoing buffers: a length-prefixed frame around a header and payload, and a cursor
 * packet with its image behind a 24-byte header. Both reserve kSealRoom beyond their content, so
 * that many bytes can be appended without a reallocation.
 */
#include "link/media/media_packets.hpp"

#include <array>

#include "link/media/le_bytes.hpp"

namespace tovrick::link {
namespace {

// Indexed by the cursor's visibility; no entry uses bits 0x02 or 0x04, which the shape adds.
constexpr std::array<std::uint8_t, 4> kVisibilityFlags{0x00, 0x01, 0x09, 0x01};
constexpr std::uint8_t kCursorImage = 0x02;
constexpr std::uint8_t kCursorDelivered = 0x04;

}  // namespace

Bytes build_length_frame(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload) {
    const std::size_t body = header.size() + payload.size();
    Bytes frame;
    frame.reserve(4 + body + kSealRoom);
    frame.resize(4);
    // The length leaves out its own 4 bytes: a 24-byte header and 100 bytes of payload store 124
    // in a frame of 128.
    put_le(frame.data(), body, 4);
    frame.insert(frame.end(), header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes build_media_packet(const CursorUpdate& cursor) {
    const bool with_image = cursor.shape == CursorShape::image;
    const std::size_t image_len = with_image ? cursor.image.rgba.size() : 0;
    Bytes packet;
    packet.reserve(kMediaHeaderLen + image_len + kSealRoom);
    packet.resize(kMediaHeaderLen, 0);
    // A visibility beyond the table gives 0 instead of an out-of-range read. Visibility 2 with an
    // image ends up as 0x09 | 0x02 = 0x0B.
    std::uint8_t flags = cursor.visibility < kVisibilityFlags.size() ? kVisibilityFlags[cursor.visibility] : 0;
    if (with_image) flags |= kCursorImage;
    if (cursor.shape == CursorShape::delivered) flags |= kCursorDelivered;
    packet[0] = kMediaCursor;
    packet[1] = flags;
    // The slot sits where MediaHeader::encode puts the codec. Bytes 4 to 7 and 16 to 23 stay zero,
    // so a cursor packet carries no seq or capture time.
    packet[2] = cursor.slot;
    packet[3] = kMediaHeaderLen;
    if (with_image) {
        put_le(packet.data() + 8, cursor.image.width, 2);
        put_le(packet.data() + 10, cursor.image.height, 2);
        put_le(packet.data() + 12, cursor.image.hot_x, 2);
        put_le(packet.data() + 14, cursor.image.hot_y, 2);
        packet.insert(packet.end(), cursor.image.rgba.begin(), cursor.image.rgba.end());
    }
    return packet;
}

}  // namespace tovrick::link
