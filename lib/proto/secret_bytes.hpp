#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "cbor_codec.hpp"

namespace tovrick::proto {

// A fixed-size secret (a registration secret, a reconnect token) that wipes its bytes
// when it goes away. On the wire it is a byte string of exactly N bytes.
template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const std::array<std::uint8_t, N>& bytes) : bytes_(bytes) {}  // NOLINT: implicit on purpose
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes&) = default;
    ~SecretBytes() { ::explicit_bzero(bytes_.data(), N); }

    static constexpr std::size_t size() noexcept { return N; }
    std::span<const std::uint8_t, N> bytes() const noexcept { return bytes_; }
    std::span<std::uint8_t, N> bytes() noexcept { return bytes_; }

    friend bool operator==(const SecretBytes&, const SecretBytes&) = default;

private:
    std::array<std::uint8_t, N> bytes_{};
};

}  // namespace tovrick::proto

namespace tovrick::proto::cbor {

template <std::size_t N>
struct Codec<SecretBytes<N>> {
    static void encode(Writer& w, const SecretBytes<N>& v) { w.bytes(v.bytes()); }
    static DecodeResult<SecretBytes<N>> decode(Reader& r) {
        const std::size_t start = r.position();
        auto b = r.bytes();
        if (!b) return std::unexpected(b.error());
        if (b->size() != N)
            return std::unexpected(DecodeError::message(start, "byte slice length does not match expected array length"));
        SecretBytes<N> out;
        std::memcpy(out.bytes().data(), b->data(), N);
        return out;
    }
};

}  // namespace tovrick::proto::cbor
