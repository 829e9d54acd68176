/*
 * Parses a pointer shape into two forms and draws one of them into pictures. parse_pointer_shape
 * produces the overlay's copy, which keeps inverting pixels for exact blending, and an RGBA image
 * in which they are replaced by black with a white outline. copy_desktop_frame clips the overlay
 * to the picture, copies the base into a pooled frame and blends pixel by pixel, so the base stays
 * unchanged for those who share it. Both forms rest on data_suffice: later reads of the delivered
 * buffer aren't checked again.
 */
#include "host/capture/pointer_shape.hpp"

#include <algorithm>
#include <cstring>

namespace tovrick::host {

namespace {

bool mask_bit(std::span<const std::uint8_t> mask, std::uint32_t pitch, std::uint32_t row, std::uint32_t column) {
    // The leftmost pixel is the highest bit: column 10 is in byte 1 of the row, shifted right by
    // 5.
    return (mask[std::size_t{row} * pitch + column / 8] >> (7 - column % 8)) & 1;
}

// The delivered data suffice for reading every pixel of a w x h shape.
bool data_suffice(const PointerShapeInfo& info, std::uint32_t h, std::size_t size) {
    // 64 bits keep a large pitch times the height from wrapping and passing the size check.
    const std::uint64_t pitch = info.pitch;
    if (info.type == kPointerTypeMonochrome) return pitch * 8 >= info.width && size >= pitch * h * 2;
    return pitch >= std::uint64_t{info.width} * 4 && size >= pitch * info.height;
}

std::optional<PointerShape> overlay_shape(const PointerShapeInfo& info, std::uint32_t h,
                                          std::span<const std::uint8_t> buffer) {
    if (info.width < 1 || info.width > kMaxPointerSide || h < 1 || !data_suffice(info, h, buffer.size()))
        return std::nullopt;
    PointerShape shape;
    shape.width = info.width;
    shape.height = h;
    if (info.type == kPointerTypeMonochrome) {
        shape.kind = PointerShapeKind::monochrome;
        shape.pitch = info.pitch;
        shape.data.assign(buffer.begin(), buffer.begin() + std::size_t{info.pitch} * h * 2);
        return shape;
    }
    shape.kind = info.type == kPointerTypeMaskedColour ? PointerShapeKind::masked_colour : PointerShapeKind::colour;
    // Colour rows are packed here, dropping any padding of the delivered pitch.
    shape.pitch = info.width * 4;
    shape.data.resize(std::size_t{shape.pitch} * h);
    for (std::uint32_t r = 0; r < h; ++r)
        std::memcpy(shape.data.data() + std::size_t{r} * shape.pitch, buffer.data() + std::size_t{r} * info.pitch,
                    shape.pitch);
    // Only plain colour becomes RGBA; masked colour stays B, G, R, because blending XORs it
    // straight onto BGRA pixels.
    if (shape.kind == PointerShapeKind::colour)
        for (std::size_t i = 0; i < shape.data.size(); i += 4) std::swap(shape.data[i], shape.data[i + 2]);
    return shape;
}

// Inverting pixels cannot be shown as RGBA: they become black with a white outline.
void outline_inverting(std::vector<std::uint8_t>& rgba, const std::vector<bool>& inverting, std::uint32_t w,
                       std::uint32_t h) {
    auto at = [&](std::uint32_t x, std::uint32_t y) { return rgba.data() + (std::size_t{y} * w + x) * 4; };
    auto paint = [](std::uint8_t* p, std::uint8_t v) { p[0] = p[1] = p[2] = v, p[3] = 255; };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            if (!inverting[std::size_t{y} * w + x]) continue;
            paint(at(x, y), 0);
            auto outline = [&](std::uint32_t nx, std::uint32_t ny) {
                // An opaque neighbour keeps its colour; the outline takes only transparent pixels.
                if (!inverting[std::size_t{ny} * w + nx] && at(nx, ny)[3] == 0) paint(at(nx, ny), 255);
            };
            if (x > 0) outline(x - 1, y);
            if (x + 1 < w) outline(x + 1, y);
            if (y > 0) outline(x, y - 1);
            if (y + 1 < h) outline(x, y + 1);
        }
}

SharedCursorShape cursor_image(const PointerShapeInfo& info, std::uint32_t h, std::span<const std::uint8_t> buffer) {
    const std::uint32_t w = info.width;
    if (w < 1 || w > kMaxPointerSide || h < 1 || h > kMaxPointerSide || !data_suffice(info, h, buffer.size()))
        return nullptr;
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0);
    std::vector<bool> inverting(std::size_t{w} * h, false);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* out = rgba.data() + (std::size_t{y} * w + x) * 4;
            auto set = [out](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
                out[0] = r, out[1] = g, out[2] = b, out[3] = a;
            };
            if (info.type == kPointerTypeMonochrome) {
                const bool a = mask_bit(buffer, info.pitch, y, x);
                const bool b = mask_bit(buffer, info.pitch, h + y, x);
                // AND and XOR bits: 1,1 inverts, 1,0 stays transparent, 0,1 is white and 0,0 is
                // black.
                if (a && b) inverting[std::size_t{y} * w + x] = true;
                else if (!a) b ? set(255, 255, 255, 255) : set(0, 0, 0, 255);
                continue;
            }
            const std::uint8_t* in = buffer.data() + std::size_t{y} * info.pitch + std::size_t{x} * 4;
            // Masked colour: mask 0 gives an opaque pixel; any other mask XORs the colour onto the
            // screen, so a black one changes nothing and stays transparent.
            if (info.type != kPointerTypeMaskedColour) set(in[2], in[1], in[0], in[3]);
            else if (in[3] == 0) set(in[2], in[1], in[0], 255);
            else if (in[0] || in[1] || in[2]) inverting[std::size_t{y} * w + x] = true;
        }
    if (info.type == kPointerTypeMonochrome || info.type == kPointerTypeMaskedColour)
        outline_inverting(rgba, inverting, w, h);
    auto image = std::make_shared<proto::CursorShape>();
    image->width = static_cast<std::uint16_t>(w);
    image->height = static_cast<std::uint16_t>(h);
    // The hot spot must lie inside the image: with a width of 32, 40 becomes 31 and -3 becomes 0.
    image->hot_x = static_cast<std::uint16_t>(std::clamp<std::int64_t>(info.hot_x, 0, w - 1));
    image->hot_y = static_cast<std::uint16_t>(std::clamp<std::int64_t>(info.hot_y, 0, h - 1));
    image->rgba = std::move(rgba);
    return image;
}

bool shape_drawable(const PointerShape& shape) {
    if (shape.width == 0 || shape.height == 0) return false;
    if (shape.kind == PointerShapeKind::monochrome)
        return std::uint64_t{shape.pitch} * 8 >= shape.width &&
               shape.data.size() >= std::uint64_t{shape.pitch} * shape.height * 2;
    return shape.data.size() >= std::uint64_t{shape.width} * shape.height * 4;
}

}  // namespace

ParsedPointer parse_pointer_shape(const PointerShapeInfo& info, std::span<const std::uint8_t> buffer) {
    // Monochrome data stack two masks, so a delivered height of 64 means a pointer 32 high.
    const std::uint32_t h = info.type == kPointerTypeMonochrome ? info.height / 2 : info.height;
    // The two results are independent: a shape taller than kMaxPointerSide can still get an
    // overlay copy but gets no image.
    return {overlay_shape(info, h, buffer), cursor_image(info, h, buffer)};
}

void blend_cursor_pixel(const PointerShape& shape, std::uint32_t column, std::uint32_t row, std::uint8_t* bgra) {
    if (shape.kind == PointerShapeKind::monochrome) {
        const bool a = mask_bit(shape.data, shape.pitch, row, column);
        const std::uint8_t v = mask_bit(shape.data, shape.pitch, shape.height + row, column) ? 255 : 0;
        // A set AND bit keeps the picture, inverted where the XOR bit is set; a clear one replaces
        // it with black or white.
        for (int i = 0; i < 3; ++i) bgra[i] = a ? bgra[i] ^ v : v;
        return;
    }
    const std::uint8_t* s = shape.data.data() + std::size_t{row} * shape.pitch + std::size_t{column} * 4;
    if (shape.kind == PointerShapeKind::masked_colour) {
        for (int i = 0; i < 3; ++i) bgra[i] = s[3] ? bgra[i] ^ s[i] : s[i];
        return;
    }
    const unsigned alpha = s[3];
    if (alpha == 0) return;
    const std::uint8_t source[3] = {s[2], s[1], s[0]};  // RGBA to B, G, R
    // Adding 127 rounds to nearest: 201 over 0 at alpha 128 gives 25855 / 255 = 101, where plain
    // division gives 100.
    for (int i = 0; i < 3; ++i)
        bgra[i] = alpha == 255 ? source[i]
                               : static_cast<std::uint8_t>((source[i] * alpha + bgra[i] * (255 - alpha) + 127) / 255);
}

Result<FrameRef> copy_desktop_frame(const PointerOverlay& pointer, const FrameRef& base, CaptureInstant time,
                                    FramePool& pool) {
    if (!pointer.shape || !pointer.shown || !shape_drawable(*pointer.shape)) return base;
    const PointerShape& shape = *pointer.shape;
    const std::int64_t x = pointer.x, y = pointer.y;
    // The visible part in picture coordinates, in 64 bits so that x + width can't overflow. A
    // shape 32 wide at x = -10 covers picture columns 0 to 21 and starts at shape column 10.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(x + shape.width, base->width);
    const std::int64_t y1 = std::min<std::int64_t>(y + shape.height, base->height);
    if (x1 <= x0 || y1 <= y0) return base;

    auto source = read_back_frame(*base);
    if (!source) return std::unexpected(source.error());
    // The caller's reference keeps `base` from being recycled as the target.
    FrameRef frame = take_frame(pool, base->width, base->height);
    auto pixels = frame_pixels_mut(*frame);
    // A recycled frame holds old pixels, so the whole picture is copied before blending.
    std::memcpy(pixels.data(), source->data(), pixels.size());
    for (std::int64_t py = y0; py < y1; ++py)
        for (std::int64_t px = x0; px < x1; ++px)
            blend_cursor_pixel(shape, static_cast<std::uint32_t>(px - x), static_cast<std::uint32_t>(py - y),
                               pixels.data() + (py * base->width + px) * 4);
    frame->capture_time = time;
    // Offered while still in use; the pool hands it out again only after all other holders have
    // let go.
    pool.offer(frame);
    return frame;
}

}  // namespace tovrick::host
