#include "config/host_gate.hpp"

#include <algorithm>
#include <sodium.h>

#include "config/config_context.hpp"
#include "config/live_switches.hpp"
#include "proto/hex.hpp"

namespace tovrick::config {

namespace {

constexpr std::uint32_t max_attempts = 5;

}  // namespace

Result<HostKeyPair> HostKeyPair::from_secret(std::span<const std::uint8_t> secret) {
    if (secret.size() != 32) return fail("Bug: a host key must be 32 bytes");
    if (sodium_init() < 0) return fail("the cryptography library can't start");
    HostKeyPair pair;
    std::copy(secret.begin(), secret.end(), pair.bytes_.begin());
    crypto_scalarmult_curve25519_base(pair.bytes_.data() + 32, pair.bytes_.data());
    return pair;
}

HostKeyPair::HostKeyPair(HostKeyPair&& other) noexcept : bytes_(other.bytes_) { sodium_memzero(other.bytes_.data(), 32); }

HostKeyPair::~HostKeyPair() { sodium_memzero(bytes_.data(), 32); }

std::optional<PairingAttempt> HostGate::admit_pairing_attempt() const {
    if (cached_settings().access_mode == AccessMode::unattended && !unattended_access_switch().get()) return std::nullopt;
    std::lock_guard lock(pairing_->mutex);
    if (pairing_->locked || std::uint64_t{pairing_->failures} + pairing_->in_flight >= max_attempts) return std::nullopt;
    ++pairing_->in_flight;
    return PairingAttempt{pairing_->code, pairing_->generation, pairing_, false};
}

bool HostGate::is_paired_controller(std::span<const std::uint8_t, 32> key) const {
    if (cached_settings().access_mode == AccessMode::assisted) return false;
    const auto hex = proto::to_hex(key);
    std::lock_guard lock(pairing_->mutex);
    return std::ranges::any_of(pairing_->paired, [&](const PairedController& c) { return c.key == hex; });
}

}  // namespace tovrick::config
