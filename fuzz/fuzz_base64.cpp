// Stored secrets in a hand-editable file are outside input: the strict decoder must
// accept exactly one written form per value, the one the encoder writes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = tovrick::base64_decode(text);
    if (decoded && tovrick::base64_encode(*decoded) != text) std::abort();
    const auto again = tovrick::base64_decode(tovrick::base64_encode({data, size}));
    if (!again || !std::equal(again->begin(), again->end(), data, data + size) || again->size() != size) std::abort();
    return 0;
}
