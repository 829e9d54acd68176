#pragma once

#include <cstdint>
#include <span>

#include "link/secure/secret.hpp"

namespace tovrick::link::chacha_poly {

inline constexpr std::size_t tag_len = 16;

// ChaCha20-Poly1305 (IETF) with the nonce four zero bytes followed by `counter` as
// u64 little-endian, the layout both the Noise cipher state and sealed packets use.
// Encrypts `data` in place and writes the tag; false when the cipher refuses.
bool encrypt_in_place(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
                      std::span<std::uint8_t> data, std::span<std::uint8_t, tag_len> tag) noexcept;

// Checks the tag in constant time and decrypts `data` in place. On a mismatch the
// data is overwritten with zeros, so no unauthenticated plaintext is ever visible.
bool decrypt_in_place(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
                      std::span<std::uint8_t> data, std::span<const std::uint8_t, tag_len> tag) noexcept;

}  // namespace tovrick::link::chacha_poly
