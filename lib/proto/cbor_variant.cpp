#include "cbor_variant.hpp"

#include <limits>

#include "cbor_reader.hpp"

namespace tovrick::proto::cbor {

std::optional<std::size_t> locate_variant(std::span<const std::uint8_t> bytes) {
    const Reader r(bytes);
    const auto h = r.peek_head();
    if (!h || h->major != 4) return std::nullopt;
    return h->size;
}

std::optional<std::int64_t> peek_variant(std::span<const std::uint8_t> bytes) {
    const auto at = locate_variant(bytes);
    if (!at) return std::nullopt;
    Reader r(bytes);
    r.seek(*at);
    const auto v = r.integral<std::int64_t>();
    if (!v) return std::nullopt;
    return *v;
}

}  // namespace tovrick::proto::cbor
