#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tovrick::proto::cbor {

// When the bytes begin with an array head (definite or indefinite), the offset just
// after it: where the outermost enum's variant number starts.
std::optional<std::size_t> locate_variant(std::span<const std::uint8_t> bytes);

// The integer at `locate_variant`, as signed 64-bit; for trace fields only.
std::optional<std::int64_t> peek_variant(std::span<const std::uint8_t> bytes);

}  // namespace tovrick::proto::cbor
