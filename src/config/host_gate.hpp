#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "config/pairing_state.hpp"

namespace tovrick::config {

// The host's long-term X25519 key pair: private key, then public key. The private
// half is overwritten with zeros when the pair goes away.
class HostKeyPair {
public:
    // Derives the public key; fails unless the secret is 32 bytes.
    static Result<HostKeyPair> from_secret(std::span<const std::uint8_t> secret);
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

// What the host link engine asks the application about this host.
class HostGate {
public:
    HostGate(HostKeyPair keys, std::shared_ptr<PairingState> pairing) : keys_(std::move(keys)), pairing_(std::move(pairing)) {}

    const HostKeyPair& host_key_pair() const noexcept { return keys_; }
    // An attempt when the access mode allows pairing now and fewer than 5 attempts
    // are failed or running, none while pairing is locked.
    std::optional<PairingAttempt> admit_pairing_attempt() const;
    // Never in assisted mode; else whether the key is in the paired list.
    bool is_paired_controller(std::span<const std::uint8_t, 32> key) const;

    const std::shared_ptr<PairingState>& pairing() const noexcept { return pairing_; }

private:
    HostKeyPair keys_;
    std::shared_ptr<PairingState> pairing_;
};

}  // namespace tovrick::config
