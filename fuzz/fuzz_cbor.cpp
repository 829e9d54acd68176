// Arbitrary bytes through the skipper and the generic record, enum and map decoders.
// Whatever decodes must re-encode to bytes that decode and encode to the same bytes again
// (bytes, not values: a NaN never equals itself).

#include <cstdint>
#include <cstdlib>

#include "cbor_test_types.hpp"

namespace cbor = tovrick::proto::cbor;
namespace types = tovrick::proto::cbor::testing_types;

namespace {

template <class T>
void check(std::span<const std::uint8_t> bytes) {
    const auto v = cbor::decode<T>(bytes);
    if (!v) {
        (void)v.error().text();
        return;
    }
    const auto encoded = cbor::to_bytes(*v);
    const auto again = cbor::decode<T>(encoded);
    if (!again || cbor::to_bytes(*again) != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    cbor::Reader r(bytes);
    if (r.skip() && r.position() > size) std::abort();

    check<types::Message>(bytes);
    check<types::Handshake>(bytes);
    check<types::Shape>(bytes);
    (void)cbor::decode_message<types::Message>(bytes);
    return 0;
}
