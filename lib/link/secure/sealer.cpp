/*
 * Encrypts packets in place and appends the tag and the counter that served as nonce, so the
 * receiver can open each one from its own bytes. Every public variant lays out its clear header
 * and body in a vector and ends in seal_in_place, the one place that takes a counter from the
 * sealer. The variants differ in what stays clear: a frame's length, a datagram's session id and
 * kind, or nothing.
 */
#include "link/secure/sealer.hpp"

#include <limits>

#include "link/secure/chacha_poly.hpp"
#include "link/secure/sodium_start.hpp"

namespace tovrick::link {
namespace {

void put_u32_le(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void append_u64_le(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Sealer::Sealer(const Key32& key) : key_(key) { start_sodium(); }

Result<void> seal_in_place(Sealer& sealer, std::vector<std::uint8_t>& buffer, std::size_t header_len) {
    if (header_len > buffer.size()) return std::unexpected(Error::bug("sealed header longer than the buffer"));
    // The top value is never used as a nonce; it is also what spend() sets, so a moved-from sealer
    // stops here.
    if (sealer.counter_ == std::numeric_limits<std::uint64_t>::max()) return fail("nonce counter exhausted");
    // Taken before encrypting, so a failed attempt uses up its counter as well.
    const std::uint64_t counter = sealer.counter_++;
    std::array<std::uint8_t, chacha_poly::tag_len> tag{};
    const std::span<std::uint8_t> body(buffer.data() + header_len, buffer.size() - header_len);
    if (!chacha_poly::encrypt_in_place(sealer.key_, counter, {}, body, tag)) return fail("encryption failed");
    // The insert may move the buffer, so body must not be used from here on.
    buffer.insert(buffer.end(), tag.begin(), tag.end());
    append_u64_le(buffer, counter);
    return {};
}

// The frame from `at` to the end of `buffer`, sealed in place.
Result<void> seal_frame_at(Sealer& sealer, std::vector<std::uint8_t>& buffer, std::size_t at) {
    if (buffer.size() < at + 4) return fail("not a frame");
    // A frame with a 10-byte body gets length 10 + 24 = 34; the length field doesn't count its own
    // 4 bytes.
    const std::size_t body_len = buffer.size() - at - 4 + sealed_overhead;
    if (body_len > std::numeric_limits<std::uint32_t>::max()) return fail("not a frame");
    buffer.reserve(buffer.size() + sealed_overhead);
    if (auto sealed = seal_in_place(sealer, buffer, at + 4); !sealed) return sealed;
    // Written only after sealing succeeded, so a failure leaves the old length in place.
    put_u32_le(buffer.data() + at, static_cast<std::uint32_t>(body_len));
    return {};
}

Result<void> seal_frame_in(Sealer& sealer, std::vector<std::uint8_t>& frame) { return seal_frame_at(sealer, frame, 0); }

Result<std::vector<std::uint8_t>> seal_frame(Sealer& sealer, std::span<const std::uint8_t> frame, std::size_t room) {
    std::vector<std::uint8_t> owned;
    owned.reserve(room + frame.size() + sealed_overhead);
    owned.resize(room);
    owned.insert(owned.end(), frame.begin(), frame.end());
    if (auto sealed = seal_frame_at(sealer, owned, room); !sealed) return std::unexpected(sealed.error());
    return owned;
}

Result<std::vector<std::uint8_t>> seal_datagram(Sealer& sealer, std::uint64_t session_id,
                                                std::span<const std::uint8_t> payload) {
    // The limit is 1000 - 9 - 24 = 967 bytes.
    if (payload.size() > max_datagram_payload) return fail("datagram payload too large");
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + datagram_header_len + sealed_overhead);
    append_u64_le(out, session_id);
    out.push_back(0);
    out.insert(out.end(), payload.begin(), payload.end());
    if (auto sealed = seal_in_place(sealer, out, datagram_header_len); !sealed) return std::unexpected(sealed.error());
    return out;
}

Result<std::vector<std::uint8_t>> seal_message(Sealer& sealer, std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() + sealed_overhead);
    out.assign(bytes.begin(), bytes.end());
    if (auto sealed = seal_in_place(sealer, out, 0); !sealed) return std::unexpected(sealed.error());
    return out;
}

}  // namespace tovrick::link
