#include "host/host_key_pair.hpp"

#include <algorithm>
#include <sodium.h>


namespace tovrick::host {

Result<HostKeyPair> HostKeyPair::from_secret(std::span<const std::uint8_t> secret) {
    if (secret.size() != 32) return fail("Bug: a host key must be 32 bytes");
    if (sodium_init() < 0) return fail("the cryptography library can't start");
    HostKeyPair pair;
    std::copy(secret.begin(), secret.end(), pair.bytes_.begin());
    crypto_scalarmult_curve25519_base(pair.bytes_.data() + 32, pair.bytes_.data());
    return pair;
}

HostKeyPair HostKeyPair::generate() {
    HostKeyPair pair;
    randombytes_buf(pair.bytes_.data(), 32);
    crypto_scalarmult_curve25519_base(pair.bytes_.data() + 32, pair.bytes_.data());
    return pair;
}

HostKeyPair::HostKeyPair(HostKeyPair&& other) noexcept : bytes_(other.bytes_) { sodium_memzero(other.bytes_.data(), 32); }

HostKeyPair::~HostKeyPair() { sodium_memzero(bytes_.data(), 32); }

}  // namespace tovrick::host
