/*
 * Runs one side of a Noise handshake as a list of tokens per message. write_message and
 * read_message walk the same list for step_, and each token updates the shared state: h_ hashes
 * what goes over the wire, ck_ collects the secrets, and cipher_ is rekeyed from ck_. Both sides
 * must mix the same bytes in the same order, or the next tag check fails. The payload closes each
 * message, then step_ advances and the turn passes to the peer. After the last message, split
 * derives the two transport keys from ck_.
 */
#include "link/secure/noise_handshake.hpp"

#include <string>

#include <sodium.h>

#include "link/secure/chacha_poly.hpp"
#include "link/secure/text_bytes.hpp"

namespace tovrick::link {
namespace {

// Indexed by the pattern number, so the order must match NoisePattern. The names are hashed into
// the handshake, so changing one character breaks agreement with the peer.
constexpr std::string_view protocol_names[] = {
    "Noise_IK_25519_ChaChaPoly_BLAKE2s",
    "Noise_XX_25519_ChaChaPoly_BLAKE2s",
    "Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s",
};

}  // namespace

Result<NoiseParams> select_noise_params(std::uint32_t pattern) {
    // The bound guards both the enum cast and the array index below.
    if (pattern > 2) return fail("unsupported handshake pattern " + std::to_string(pattern));
    return NoiseParams{static_cast<NoisePattern>(pattern), protocol_names[pattern]};
}

// The nonce doubles as a message count: it starts at 0 with each new key and goes up by one per
// sealed text. While there is no key, the plaintext is appended as it is and the nonce stays put.
Result<void> NoiseCipher::encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                          std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    out.insert(out.end(), plaintext.begin(), plaintext.end());
    if (!has_key_) return {};
    // The highest nonce value is refused, so the counter can't wrap to 0 and repeat a nonce under
    // the same key.
    if (nonce_ == UINT64_MAX) return fail("noise nonce exhausted");
    out.resize(out.size() + chacha_poly::tag_len);
    // The spans are taken after the resize, since growing the vector may move its storage.
    const std::span<std::uint8_t> text(out.data() + start, plaintext.size());
    const std::span<std::uint8_t, chacha_poly::tag_len> tag(out.data() + start + plaintext.size(),
                                                            chacha_poly::tag_len);
    if (!chacha_poly::encrypt_in_place(key_, nonce_++, ad, text, tag)) return fail("noise encryption failed");
    return {};
}

Result<std::vector<std::uint8_t>> NoiseCipher::decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                               std::span<const std::uint8_t> ciphertext) {
    if (!has_key_) return std::vector<std::uint8_t>(ciphertext.begin(), ciphertext.end());
    if (ciphertext.size() < chacha_poly::tag_len) return fail("noise message too short");
    if (nonce_ == UINT64_MAX) return fail("noise nonce exhausted");
    const std::size_t text_len = ciphertext.size() - chacha_poly::tag_len;
    std::vector<std::uint8_t> text(ciphertext.begin(), ciphertext.begin() + static_cast<std::ptrdiff_t>(text_len));
    const std::span<const std::uint8_t, chacha_poly::tag_len> tag(ciphertext.data() + text_len,
                                                                  chacha_poly::tag_len);
    if (!chacha_poly::decrypt_in_place(key_, nonce_, ad, text, tag)) return fail("noise decryption failed");
    // Advances only after the tag has been accepted, so a rejected message leaves the cipher in
    // step with the sender.
    ++nonce_;
    return text;
}

Result<NoiseHandshake> NoiseHandshake::create(NoiseSetup setup) {
    NoiseHandshake hs;
    hs.params_ = setup.params;
    hs.initiator_ = setup.initiator;
    hs.s_ = setup.local_static;
    hs.s_pub_ = noise_crypto::x25519_public(hs.s_);
    hs.rs_ = setup.remote_static;
    hs.psk_ = setup.psk;
    hs.fixed_ephemeral_ = setup.ephemeral;

    // A name of up to 32 bytes would be used directly, padded with the zeros already in h_; a
    // longer one is hashed. The IK and XX names have 33 characters and the XXpsk3 name 37, so all
    // three are hashed.
    const auto name = bytes_of(setup.params.protocol_name);
    if (name.size() <= noise_crypto::hash_len) {
        std::copy(name.begin(), name.end(), hs.h_.begin());
    } else {
        hs.h_ = noise_crypto::blake2s({name});
    }
    hs.ck_.bytes = hs.h_;
    // The prologue is mixed in even when empty, because hashing h_ with no data still changes h_.
    // Both sides must pass the same bytes.
    hs.mix_hash(setup.prologue);
    if (setup.params.pattern == NoisePattern::IK) {
        // Pre-message "<- s": the responder's static key is known to the initiator.
        if (hs.initiator_ && !hs.rs_) return fail("the IK pattern needs the responder's static key");
        // Both sides mix the same key, the initiator from rs_ and the responder from its own
        // s_pub_. If the initiator holds a different key, the two hashes part here and the first
        // encrypted field fails to open.
        hs.mix_hash(hs.initiator_ ? std::span<const std::uint8_t>(*hs.rs_) : std::span<const std::uint8_t>(hs.s_pub_));
    }
    return hs;
}

std::size_t NoiseHandshake::message_count() const noexcept { return params_.pattern == NoisePattern::IK ? 2 : 3; }

// The token order is the protocol: each DH changes the key that protects what follows it. In ik0,
// for instance, es comes before s, so the initiator's static key is already encrypted. The arrays
// are static because the returned spans point into them.
std::span<const NoiseHandshake::Token> NoiseHandshake::tokens_of(std::size_t message) const noexcept {
    using T = Token;
    static constexpr Token ik0[] = {T::e, T::es, T::s, T::ss};
    static constexpr Token ik1[] = {T::e, T::ee, T::se};
    static constexpr Token xx0[] = {T::e};
    static constexpr Token xx1[] = {T::e, T::ee, T::s, T::es};
    static constexpr Token xx2[] = {T::s, T::se};
    static constexpr Token xxpsk2[] = {T::s, T::se, T::psk};
    switch (params_.pattern) {
        case NoisePattern::IK: return message == 0 ? std::span<const Token>(ik0) : std::span<const Token>(ik1);
        case NoisePattern::XX:
        case NoisePattern::XXpsk3:
            if (message == 0) return xx0;
            if (message == 1) return xx1;
            return psk_mode() ? std::span<const Token>(xxpsk2) : std::span<const Token>(xx2);
    }
    return {};
}

// Chains the old hash with the data, so h_ depends on everything mixed so far and on its order.
void NoiseHandshake::mix_hash(std::span<const std::uint8_t> data) { h_ = noise_crypto::blake2s({h_, data}); }

// Replaces the cipher as well as ck_, which restarts the nonce at 0 under the new key.
void NoiseHandshake::mix_key(std::span<const std::uint8_t> input) {
    auto out = noise_crypto::hkdf(ck_.bytes, input, 2);
    ck_ = out.first;
    cipher_ = NoiseCipher(out.second);
}

// The pre-shared key goes into the hash too, through the second output; the cipher key is
// therefore the third output here, not the second.
void NoiseHandshake::mix_key_and_hash(std::span<const std::uint8_t> input) {
    auto out = noise_crypto::hkdf(ck_.bytes, input, 3);
    ck_ = out.first;
    mix_hash(out.second.bytes);
    cipher_ = NoiseCipher(out.third);
}

Result<void> NoiseHandshake::mix_secret(Token token) {
    if (token == Token::psk) {
        // set_psk may supply the key late, but it has to be there before the message with the psk
        // token is processed, which is the third one.
        if (!psk_) return fail("noise handshake lacks its pre-shared key");
        mix_key_and_hash(psk_->bytes);
        return {};
    }
    // The initiator's "es" is DH(e, rs) and the responder's DH(s, re); "se" mirrors it.
    const bool local_ephemeral = token == Token::ee || (token == Token::es) == initiator_;
    // For es the initiator gets local true and remote false, so DH(e, rs); the responder gets
    // local false and remote true, so DH(s, re). For ee both are true.
    const bool remote_ephemeral = token == Token::ee || (token == Token::se) == initiator_;
    // Handled apart because the two flags don't describe ss: on the responder both would come out
    // true, which selects the ephemeral keys.
    if (token == Token::ss) {
        if (!rs_) return fail("noise handshake lacks the peer's static key");
        const auto shared = noise_crypto::x25519(s_, *rs_);
        if (!shared) return fail("noise key agreement failed");
        mix_key(shared->bytes);
        return {};
    }
    const std::optional<PublicKey>& remote = remote_ephemeral ? re_ : rs_;
    if ((local_ephemeral && !e_) || !remote) return fail("noise handshake lacks a key");
    const auto shared = noise_crypto::x25519(local_ephemeral ? *e_ : s_, *remote);
    if (!shared) return fail("noise key agreement failed");
    mix_key(shared->bytes);
    return {};
}

Result<void> NoiseHandshake::encrypt_and_hash(std::span<const std::uint8_t> plaintext,
                                              std::vector<std::uint8_t>& out) {
    // out may already hold earlier bytes, so only the part appended from here on is hashed.
    const std::size_t start = out.size();
    if (auto sealed = cipher_.encrypt_with_ad(h_, plaintext, out); !sealed) return sealed;
    // The hash is updated after sealing, since the tag is bound to h_ as it was before this field.
    // decrypt_and_hash keeps the same order.
    mix_hash(std::span(out).subspan(start));
    return {};
}

Result<std::vector<std::uint8_t>> NoiseHandshake::decrypt_and_hash(std::span<const std::uint8_t> ciphertext) {
    auto plain = cipher_.decrypt_with_ad(h_, ciphertext);
    // Hashes the ciphertext, as the sender did, and only once it has been accepted.
    if (plain) mix_hash(ciphertext);
    return plain;
}

// The initiator writes the even steps and the responder the odd ones. Tokens change the keys and
// the hash as they are processed, while step_ moves only at the end, so a call that fails part way
// can't simply be repeated.
Result<void> NoiseHandshake::write_message(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out,
                                           std::size_t max_len) {
    if (finished() || !our_turn()) return std::unexpected(Error::bug("noise message written out of turn"));
    const std::size_t start = out.size();
    for (const Token token : tokens_of(step_)) {
        switch (token) {
            case Token::e: {
                if (fixed_ephemeral_) {
                    e_ = *fixed_ephemeral_;
                } else {
                    e_.emplace();
                    randombytes_buf(e_->data(), e_->bytes.size());
                }
                e_pub_ = noise_crypto::x25519_public(*e_);
                out.insert(out.end(), e_pub_.begin(), e_pub_.end());
                mix_hash(e_pub_);
                // With a pre-shared key the ephemeral public key also enters ck_. This gives the
                // cipher a key from the first message on, so that message's payload carries a tag,
                // whereas in plain XX it goes out in the clear.
                if (psk_mode()) mix_key(e_pub_);
                break;
            }
            case Token::s:
                if (auto sealed = encrypt_and_hash(s_pub_, out); !sealed) return sealed;
                break;
            default:
                if (auto mixed = mix_secret(token); !mixed) return mixed;
        }
    }
    if (auto sealed = encrypt_and_hash(payload, out); !sealed) return sealed;
    if (out.size() - start > max_len) return fail("the noise message doesn't fit its buffer");
    ++step_;
    return {};
}

Result<std::vector<std::uint8_t>> NoiseHandshake::read_message(std::span<const std::uint8_t> message) {
    if (finished() || our_turn()) return std::unexpected(Error::bug("noise message read out of turn"));
    if (message.size() > max_message_len) return fail("noise message too long");
    for (const Token token : tokens_of(step_)) {
        switch (token) {
            case Token::e: {
                if (message.size() < 32) return fail("noise message too short");
                PublicKey re{};
                std::copy_n(message.begin(), 32, re.begin());
                message = message.subspan(32);
                re_ = re;
                mix_hash(re);
                if (psk_mode()) mix_key(re);
                break;
            }
            case Token::s: {
                // Under a key the static key arrives with its tag, 32 + 16 = 48 bytes.
                const std::size_t len = cipher_.has_key() ? 32 + chacha_poly::tag_len : 32;
                if (message.size() < len) return fail("noise message too short");
                auto key = decrypt_and_hash(message.first(len));
                if (!key) return std::unexpected(key.error());
                PublicKey rs{};
                std::copy_n(key->begin(), 32, rs.begin());
                rs_ = rs;
                message = message.subspan(len);
                break;
            }
            default:
                if (auto mixed = mix_secret(token); !mixed) return std::unexpected(mixed.error());
        }
    }
    // What the tokens left over is the payload; it may be empty, but under a key its tag must
    // still be present.
    auto payload = decrypt_and_hash(message);
    if (!payload) return payload;
    ++step_;
    return payload;
}

// Both sides hold the same ck_ and so get the same pair in the same order; the caller picks
// sending and receiving key by its role. Meant for use once finished() is true.
std::pair<Key32, Key32> NoiseHandshake::split() const {
    auto out = noise_crypto::hkdf(ck_.bytes, {}, 2);
    return {out.first, out.second};
}

}  // namespace tovrick::link
