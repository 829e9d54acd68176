#pragma once

// What the session datagrams need of the end-to-end channel. The channel itself (keys,
// counters, replay window) lives in the secure-channel layer and implements these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "cbor_writer.hpp"

namespace tovrick::proto {

inline constexpr std::size_t kSealTagSize = 16;
inline constexpr std::size_t kSealCounterSize = 8;
inline constexpr std::size_t kSealOverhead = kSealTagSize + kSealCounterSize;

class Sealer {
public:
    virtual ~Sealer() = default;
    // Encrypts the bytes after the first `header_len` in place (the header stays in the
    // clear, unauthenticated), then appends the tag and the counter.
    // Fails with "nonce counter exhausted" or "encryption failed".
    virtual Result<void> seal_in_place(cbor::Bytes& buffer, std::size_t header_len) = 0;
};

class Opener {
public:
    virtual ~Opener() = default;
    // The plaintext of the sealed bytes, or nothing when they are too short, replayed
    // or fail the tag check.
    virtual std::optional<cbor::Bytes> open_sealed(std::span<const std::uint8_t> sealed) = 0;
};

}  // namespace tovrick::proto
