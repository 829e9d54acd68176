#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "link/secure/secret.hpp"

// The primitives of the Noise suite 25519_ChaChaPoly_BLAKE2s (on OpenSSL).
namespace tovrick::link::noise_crypto {

inline constexpr std::size_t hash_len = 32;
using Digest = std::array<std::uint8_t, hash_len>;

// BLAKE2s-256 of the concatenation of the parts.
Digest blake2s(std::initializer_list<std::span<const std::uint8_t>> parts);

// HKDF of the Noise framework over HMAC-BLAKE2s: two or three 32-byte outputs.
struct HkdfOutputs {
    Key32 first, second, third;
};
HkdfOutputs hkdf(std::span<const std::uint8_t, hash_len> chaining_key, std::span<const std::uint8_t> input,
                 int outputs);

// The Curve25519 public key of a private key.
std::array<std::uint8_t, 32> x25519_public(const Key32& private_key);
// X25519; nothing when the peer's point gives the all-zero result (a low-order point).
std::optional<Key32> x25519(const Key32& private_key, std::span<const std::uint8_t, 32> peer_public);

}  // namespace tovrick::link::noise_crypto
