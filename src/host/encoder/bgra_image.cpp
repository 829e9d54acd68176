#include "host/encoder/bgra_image.hpp"

#include <string>

namespace tovrick::host {

Result<void> check_bgra_image(const BgraImage& image) {
    const std::size_t row = std::size_t{image.width} * 4;
    const std::size_t need = image.height == 0 ? 0 : (std::size_t{image.height} - 1) * image.stride + row;
    if (image.stride >= row && image.bytes.size() >= need) return {};
    return fail("a " + std::to_string(image.width) + "x" + std::to_string(image.height) + " image at a stride of " +
                std::to_string(image.stride) + " needs " + std::to_string(need) + " bytes, the buffer has " +
                std::to_string(image.bytes.size()));
}

}  // namespace tovrick::host
