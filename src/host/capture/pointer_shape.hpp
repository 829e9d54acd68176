#pragma once

// The mouse pointer's shape as a display reports it: parsed into the overlay's copy
// (drawn into cursor frames) and into the image the controller draws itself.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/capture/capture_source.hpp"

namespace tovrick::host {

enum class PointerShapeKind : std::uint8_t { monochrome, colour, masked_colour };

// The overlay's copy of the pointer shape.
struct PointerShape {
    PointerShapeKind kind = PointerShapeKind::colour;
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // monochrome: the mask height, half the delivered height
    std::uint32_t pitch = 0;   // monochrome: bytes per mask row; colour kinds: width x 4
    // monochrome: AND mask then XOR mask; colour: RGBA; masked colour: B, G, R, mask.
    std::vector<std::uint8_t> data;
};

// A shape as delivered: type 1 monochrome, 4 masked colour, any other colour (B, G, R, A).
struct PointerShapeInfo {
    std::uint32_t type = 2;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pitch = 0;
    std::int32_t hot_x = 0;
    std::int32_t hot_y = 0;
};

struct ParsedPointer {
    std::optional<PointerShape> shape;  // none when the data are inconsistent
    SharedCursorShape image;            // none when no cursor image can be made
};

inline constexpr std::uint32_t kPointerTypeMonochrome = 1;
inline constexpr std::uint32_t kPointerTypeColour = 2;
inline constexpr std::uint32_t kPointerTypeMaskedColour = 4;
inline constexpr std::uint32_t kMaxPointerSide = 256;

ParsedPointer parse_pointer_shape(const PointerShapeInfo& info, std::span<const std::uint8_t> buffer);

// Blends the shape's pixel at (column, row) into one BGRA pixel; alpha stays.
void blend_cursor_pixel(const PointerShape& shape, std::uint32_t column, std::uint32_t row, std::uint8_t* bgra);

// Where the pointer is drawn: its shape's top-left at (x, y) of the picture.
struct PointerOverlay {
    const PointerShape* shape = nullptr;
    bool shown = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// `base` with the pointer drawn in: a new frame from the pool, or `base` itself when
// there is nothing to draw.
Result<FrameRef> copy_desktop_frame(const PointerOverlay& pointer, const FrameRef& base, CaptureInstant time,
                                    FramePool& pool);

}  // namespace tovrick::host
