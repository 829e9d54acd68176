#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace tovrick::host {

// The host's long-term X25519 key pair: private key, then public key. The private
// half is overwritten with zeros when the pair goes away.
class HostKeyPair {
public:
    // Derives the public key; fails unless the secret is 32 bytes.
    static Result<HostKeyPair> from_secret(std::span<const std::uint8_t> secret);
    // A new pair from the system's secure generator.
    static HostKeyPair generate();
    HostKeyPair(HostKeyPair&& other) noexcept;
    HostKeyPair(const HostKeyPair&) = delete;
    HostKeyPair& operator=(const HostKeyPair&) = delete;
    HostKeyPair& operator=(HostKeyPair&&) = delete;
    ~HostKeyPair();

    std::span<const std::uint8_t, 64> bytes() const noexcept { return bytes_; }
    std::span<const std::uint8_t, 32> secret() const noexcept { return std::span(bytes_).first<32>(); }
    std::span<const std::uint8_t, 32> public_key() const noexcept { return std::span(bytes_).last<32>(); }

private:
    HostKeyPair() = default;
    std::array<std::uint8_t, 64> bytes_{};
};

}  // namespace tovrick::host
