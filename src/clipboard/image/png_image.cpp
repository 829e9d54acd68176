#include "clipboard/image/png_image.hpp"

#include <png.h>

namespace tovrick::clipboard {

bool image_within_limits(std::uint32_t width, std::uint32_t height) {
    return width >= 1 && width <= kMaxImageSide && height >= 1 && height <= kMaxImageSide &&
           std::uint64_t{width} * height <= kMaxImagePixels;
}

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png, PngHeader* header) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return fail("can't read the PNG header: " + std::string(image.message));
    if (header) *header = {image.width, image.height};
    if (!image_within_limits(image.width, image.height)) {
        png_image_free(&image);
        return fail("the image is larger than the clipboard takes");
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{image.width, image.height, {}};
    out.pixels.resize(std::size_t{image.width} * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
        return fail("can't decode the PNG: " + std::string(image.message));
    return out;
}

std::optional<std::vector<std::uint8_t>> encode_png_rgba(const RgbaImage& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = rgba.width;
    image.height = rgba.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgba.pixels.data(), 0, nullptr)) return std::nullopt;
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.pixels.data(), 0, nullptr)) return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace tovrick::clipboard
