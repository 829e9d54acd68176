#pragma once

// Builders of framed media packets and of the cursor packet the controller forwards.

#include <cstdint>
#include <optional>
#include <span>

#include "link/media/media_header.hpp"

namespace tovrick::link {

// u32 LE length of header + payload, the header, the payload; capacity leaves room for
// the seal so that it happens in place.
Bytes build_length_frame(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload);

struct CursorImage {
    std::span<const std::uint8_t> rgba;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t hot_x = 0;
    std::uint16_t hot_y = 0;
};

// What a cursor packet says about the shape in `slot`.
enum class CursorShape : std::uint8_t {
    unknown,    // no shape is known
    image,      // the image follows the header
    delivered,  // the image of this slot and generation was delivered before
};

struct CursorUpdate {
    std::uint8_t visibility = 0;  // 0 to 3, as in the host's cursor message
    std::uint8_t slot = 0;        // 0 to 31
    CursorShape shape = CursorShape::unknown;
    CursorImage image;            // used with CursorShape::image
};

Bytes build_media_packet(const CursorUpdate& cursor);

}  // namespace tovrick::link
