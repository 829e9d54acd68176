/*
 * Writes the media header and reads single fields back from raw packets at the same offsets. The
 * field readers index without a length check, so is_media_packet has to pass first: it ensures
 * that the 24 fixed bytes are present and that the header length in byte 3 stays within the
 * packet.
 */
#include "link/media/media_header.hpp"

#include "link/media/le_bytes.hpp"

namespace tovrick::link {

Bytes MediaHeader::encode() const {
    const std::size_t len = reference ? kMediaHeaderWithRefLen : kMediaHeaderLen;
    // Zero-filled because bytes 13 to 15 are not written below.
    Bytes out(len, 0);
    out[0] = kind;
    out[1] = flags;
    out[2] = codec;
    out[3] = static_cast<std::uint8_t>(len);
    put_le(out.data() + 4, seq, 4);
    put_le(out.data() + 8, width, 2);
    put_le(out.data() + 10, height, 2);
    out[12] = stream;
    put_le(out.data() + 16, capture_us, 8);
    if (reference) {
        out[24] = kExtensionReference;
        // Counts the value alone; with the type and length bytes the extension takes 6 bytes, from
        // 24 to 30.
        out[25] = 4;
        put_le(out.data() + 26, *reference, 4);
    }
    return out;
}

bool is_media_packet(std::span<const std::uint8_t> packet, std::uint8_t kind) {
    return packet.size() >= 4 && packet[3] >= kMediaHeaderLen && packet[3] <= packet.size() && packet[0] == kind;
}

std::uint32_t media_seq(std::span<const std::uint8_t> packet) {
    return static_cast<std::uint32_t>(get_le(packet.data() + 4, 4));
}

std::uint64_t media_capture_us(std::span<const std::uint8_t> packet) { return get_le(packet.data() + 16, 8); }

std::optional<std::uint32_t> media_reference(std::span<const std::uint8_t> packet) {
    const std::size_t end = packet[3];
    std::size_t at = kMediaHeaderLen;
    // at stays at or below end, so the difference cannot wrap. With a 30-byte header 6 bytes are
    // left, a length of 4 fits, and the value is read at 26.
    while (end - at >= 2) {
        const std::uint8_t type = packet[at];
        const std::size_t len = packet[at + 1];
        if (len > end - at - 2) break;
        if (type == kExtensionReference && len == 4) return static_cast<std::uint32_t>(get_le(packet.data() + at + 2, 4));
        at += 2 + len;
    }
    return std::nullopt;
}

}  // namespace tovrick::link
