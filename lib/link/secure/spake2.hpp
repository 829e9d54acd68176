#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "link/secure/secret.hpp"

namespace tovrick::link {

// SPAKE2 over the edwards25519 prime-order group with two asymmetric sides, built so
// that it interoperates with the python-spake2 Ed25519 parameters: the same M and N
// elements, password scalar and transcript hash
//   SHA-256(SHA-256(pw) | SHA-256(idA) | SHA-256(idB) | X* | Y* | K).
// A message is the side letter ('A' or 'B') followed by the 32-byte element.
class Spake2 {
public:
    enum class Side : std::uint8_t { A, B };
    static constexpr std::size_t message_len = 33;
    using Message = std::array<std::uint8_t, message_len>;

    // Starts one side; the secret scalar is `seed` (64 random bytes) reduced mod L.
    static Spake2 start(Side side, std::span<const std::uint8_t> password, std::span<const std::uint8_t> id_a,
                        std::span<const std::uint8_t> id_b, std::span<const std::uint8_t, 64> seed);
    // Starts one side from the system's random source.
    static Spake2 start(Side side, std::span<const std::uint8_t> password, std::span<const std::uint8_t> id_a,
                        std::span<const std::uint8_t> id_b);

    const Message& message() const noexcept { return message_; }

    // The shared key from the other side's message. Fails on a message of the wrong
    // length or side, a point outside the prime-order group, or our own message reflected.
    Result<Key32> finish(std::span<const std::uint8_t> peer_message) const;

private:
    Spake2() = default;

    Side side_{};
    Key32 scalar_;
    Key32 password_scalar_;
    std::array<std::uint8_t, 32> password_hash_{};
    std::array<std::uint8_t, 32> id_a_hash_{};
    std::array<std::uint8_t, 32> id_b_hash_{};
    Message message_{};
};

}  // namespace tovrick::link
