/*
 * Zeroes key memory through sodium_memzero, skipping the call for empty spans.
 */
#include "link/secure/secret.hpp"

#include <sodium.h>

namespace tovrick::link {

void wipe(std::span<std::uint8_t> bytes) noexcept {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace tovrick::link
