#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "link/secure/secret.hpp"

namespace tovrick::link {

// Tag and counter that follow the ciphertext of every sealed packet.
inline constexpr std::size_t sealed_overhead = 24;
// Clear header of a session datagram: session id (u64 LE) and the kind byte.
inline constexpr std::size_t datagram_header_len = 9;
// Largest payload whose sealed datagram stays within 1000 bytes.
inline constexpr std::size_t max_datagram_payload = 1000 - datagram_header_len - sealed_overhead;

// The sending half of one direction and purpose: a key and the counter of the next packet.
// It cannot be copied, and a moved-from sealer is spent, so no counter value is ever
// used twice with one key.
class Sealer {
public:
    explicit Sealer(const Key32& key);
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;
    Sealer(Sealer&& other) noexcept : key_(other.key_), counter_(other.counter_) { other.spend(); }
    Sealer& operator=(Sealer&& other) noexcept {
        key_ = other.key_;
        counter_ = other.counter_;
        if (&other != this) other.spend();
        return *this;
    }

    std::uint64_t counter() const noexcept { return counter_; }

private:
    friend Result<void> seal_in_place(Sealer& sealer, std::vector<std::uint8_t>& buffer, std::size_t header_len);
    friend class SealerTestAccess;

    void spend() noexcept {
        wipe(key_.bytes);
        counter_ = UINT64_MAX;
    }

    Key32 key_;
    std::uint64_t counter_ = 0;
};

// Encrypts everything after the first `header_len` bytes in place, then appends the
// tag and the counter (u64 LE). The header stays clear and is not authenticated.
Result<void> seal_in_place(Sealer& sealer, std::vector<std::uint8_t>& buffer, std::size_t header_len);

// A session frame (u32 LE body length, body) sealed as a copy; the length is rewritten
// to cover the tag and counter. The copy starts after `room` unset bytes, so a transport
// can frame it in place.
Result<std::vector<std::uint8_t>> seal_frame(Sealer& sealer, std::span<const std::uint8_t> frame,
                                             std::size_t room = 0);
// The same in place on an owned frame.
Result<void> seal_frame_in(Sealer& sealer, std::vector<std::uint8_t>& frame);

// An audio session datagram: session id, kind byte 0, sealed payload; at most 1000 bytes.
Result<std::vector<std::uint8_t>> seal_datagram(Sealer& sealer, std::uint64_t session_id,
                                                std::span<const std::uint8_t> payload);

// A whole message without a clear header.
Result<std::vector<std::uint8_t>> seal_message(Sealer& sealer, std::span<const std::uint8_t> bytes);

}  // namespace tovrick::link
