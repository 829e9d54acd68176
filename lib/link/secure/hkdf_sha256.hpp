#pragma once

#include <cstdint>
#include <span>

namespace tovrick::link {

// HKDF-SHA256 (extract, then expand into `out`). An empty salt means the zero salt.
void hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

}  // namespace tovrick::link
