/*
 * Runs one side of a password-authenticated key exchange on edwards25519. Starting a side turns
 * the seed into the secret scalar and the password into a second scalar, then builds the blinded
 * element to send. Finishing checks the peer's message, takes the peer's blinding off again and
 * hashes a fixed-order transcript into the key. Finishing changes no state, and both sides reach
 * the same key only if the password and both identities agree.
 */
#include "link/secure/spake2.hpp"

#include <algorithm>

#include <sodium.h>

#include "link/secure/hkdf_sha256.hpp"

namespace tovrick::link {
namespace {

using Point = std::array<std::uint8_t, 32>;

// The group elements python-spake2 derives from the seeds "M" and "N" (hash to a curve
// point, multiplied by the cofactor); fixed here so that both implementations agree.
constexpr Point element_m = {0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f,
                             0x8c, 0x78, 0x54, 0x96, 0x3b, 0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6,
                             0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr Point element_n = {0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72,
                             0xea, 0xf9, 0xc3, 0xc6, 0x32, 0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65,
                             0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> out{};
    crypto_hash_sha256(out.data(), data.data(), data.size());
    return out;
}

// HKDF-SHA256 with an empty salt and the info "SPAKE2 pw", 48 bytes read as a
// big-endian number and reduced mod L.
Key32 password_to_scalar(std::span<const std::uint8_t> password) {
    static constexpr std::string_view info = "SPAKE2 pw";
    std::array<std::uint8_t, 48> expanded{};
    hkdf_sha256({}, password, {reinterpret_cast<const std::uint8_t*>(info.data()), info.size()}, expanded);

    // The reduction reads 64 bytes in little-endian order, so the 48 big-endian bytes are reversed
    // into the low end and the upper 16 stay zero, which leaves the number unchanged.
    std::array<std::uint8_t, 64> little_endian{};
    std::reverse_copy(expanded.begin(), expanded.end(), little_endian.begin());
    Key32 scalar;
    crypto_core_ed25519_scalar_reduce(scalar.data(), little_endian.data());
    wipe(expanded);
    wipe(little_endian);
    return scalar;
}

std::uint8_t letter(Spake2::Side side) { return side == Spake2::Side::A ? 'A' : 'B'; }

}  // namespace

Spake2 Spake2::start(Side side, std::span<const std::uint8_t> password, std::span<const std::uint8_t> id_a,
                     std::span<const std::uint8_t> id_b, std::span<const std::uint8_t, 64> seed) {
    Spake2 s;
    s.side_ = side;
    // Reducing 64 bytes instead of 32 makes the bias of the scalar mod L negligible.
    crypto_core_ed25519_scalar_reduce(s.scalar_.data(), seed.data());
    s.password_scalar_ = password_to_scalar(password);
    s.password_hash_ = sha256(password);
    s.id_a_hash_ = sha256(id_a);
    s.id_b_hash_ = sha256(id_b);

    // X* = x*B + pw*M (side A), Y* = y*B + pw*N (side B).
    // The group operations refuse only a zero scalar, which 64 random bytes or a hashed
    // password reach with negligible probability; the peer then fails to finish.
    Point own{}, blind{};
    // Each side blinds with its own element, and finish() picks the opposite one to cancel it.
    const Point& blinding = side == Side::A ? element_m : element_n;
    s.message_[0] = letter(side);
    // The noclamp variants matter: clamping would change the scalars, and the password terms of
    // the two sides would no longer cancel.
    if (crypto_scalarmult_ed25519_base_noclamp(own.data(), s.scalar_.data()) != 0 ||
        crypto_scalarmult_ed25519_noclamp(blind.data(), s.password_scalar_.data(), blinding.data()) != 0 ||
        crypto_core_ed25519_add(s.message_.data() + 1, own.data(), blind.data()) != 0)
        std::fill(s.message_.begin() + 1, s.message_.end(), 0);
    return s;
}

Spake2 Spake2::start(Side side, std::span<const std::uint8_t> password, std::span<const std::uint8_t> id_a,
                     std::span<const std::uint8_t> id_b) {
    std::array<std::uint8_t, 64> seed{};
    randombytes_buf(seed.data(), seed.size());
    Spake2 s = start(side, password, id_a, id_b, seed);
    // The seed fully determines the secret scalar, so this copy must not outlive the call.
    wipe(seed);
    return s;
}

Result<Key32> Spake2::finish(std::span<const std::uint8_t> peer_message) const {
    const std::uint8_t expected_letter = letter(side_ == Side::A ? Side::B : Side::A);
    // The size is tested first, so that index 0 exists and the rest is exactly the 32 bytes
    // libsodium reads without a length.
    if (peer_message.size() != message_len || peer_message[0] != expected_letter)
        return fail("bad SPAKE2 message");
    const auto peer = peer_message.subspan(1);
    if (crypto_core_ed25519_is_valid_point(peer.data()) != 1) return fail("bad SPAKE2 element");
    // Only the element is compared, so our own element sent back under the other letter is caught
    // too.
    if (std::equal(peer.begin(), peer.end(), message_.begin() + 1)) return fail("reflected SPAKE2 message");

    // K = (peer - pw*unblinding) * own scalar
    const Point& unblinding = side_ == Side::A ? element_n : element_m;
    Key32 negated;
    // Adding the peer's element to -pw*N subtracts its blinding. For side A with equal passwords,
    // y*B + pw*N becomes y*B, and multiplying by x gives x*y*B; side B reaches the same point from
    // x*B.
    crypto_core_ed25519_scalar_negate(negated.data(), password_scalar_.data());
    Point unblind{}, base{}, shared{};
    if (crypto_scalarmult_ed25519_noclamp(unblind.data(), negated.data(), unblinding.data()) != 0 ||
        crypto_core_ed25519_add(base.data(), peer.data(), unblind.data()) != 0 ||
        crypto_scalarmult_ed25519_noclamp(shared.data(), scalar_.data(), base.data()) != 0)
        return fail("bad SPAKE2 element");

    // Side A's element goes first on both sides, whichever side is running, or the two hashes
    // would differ.
    const auto x_msg = side_ == Side::A ? std::span<const std::uint8_t>(message_).subspan(1) : peer;
    const auto y_msg = side_ == Side::A ? peer : std::span<const std::uint8_t>(message_).subspan(1);
    // All six fields are 32 bytes wide, 192 in total, so their boundaries are fixed without length
    // prefixes.
    std::array<std::uint8_t, 32 * 6> transcript{};
    auto at = std::copy(password_hash_.begin(), password_hash_.end(), transcript.begin());
    at = std::copy(id_a_hash_.begin(), id_a_hash_.end(), at);
    at = std::copy(id_b_hash_.begin(), id_b_hash_.end(), at);
    at = std::copy(x_msg.begin(), x_msg.end(), at);
    at = std::copy(y_msg.begin(), y_msg.end(), at);
    std::copy(shared.begin(), shared.end(), at);
    Key32 key;
    key.bytes = sha256(transcript);
    wipe(transcript);
    wipe(shared);
    return key;
}

}  // namespace tovrick::link
