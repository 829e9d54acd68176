/*
 * Wraps OpenSSL's BLAKE2s, HMAC and X25519 behind fixed-size arrays and Key32 values, so callers
 * handle no OpenSSL objects. The EVP pointers sit in unique_ptr with the deleters below, which
 * frees them on early returns too. hkdf is built on the local hmac helper, and both X25519
 * functions turn raw key bytes into an EVP_PKEY through private_key_of. No state is kept between
 * calls.
 */
#include "link/secure/noise_crypto.hpp"

#include <memory>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

namespace tovrick::link::noise_crypto {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Digest hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Digest out{};
    unsigned int out_len = 0;
    HMAC(EVP_blake2s256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &out_len);
    return out;
}

// Holds null when OpenSSL can't build the key, so both callers test it before use.
Pkey private_key_of(const Key32& key) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.bytes.size()));
}

}  // namespace

Digest blake2s(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Digest out{};
    unsigned int out_len = 0;
    EVP_DigestInit_ex(ctx.get(), EVP_blake2s256(), nullptr);
    for (const auto part : parts) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    EVP_DigestFinal_ex(ctx.get(), out.data(), &out_len);
    return out;
}

// The chaining key serves as the HMAC key over the input; the resulting temp then keys the HMAC of
// each output. With outputs other than 3, third stays all zeros.
HkdfOutputs hkdf(std::span<const std::uint8_t, hash_len> chaining_key, std::span<const std::uint8_t> input,
                 int outputs) {
    Key32 temp;
    temp.bytes = hmac(chaining_key, input);
    HkdfOutputs out;
    // Holds the previous output followed by a counter byte: the first HMAC covers just the byte 1,
    // the second covers first and then 2, the third covers second and then 3.
    std::array<std::uint8_t, hash_len + 1> block{};
    block[0] = 1;
    out.first.bytes = hmac(temp.bytes, std::span(block).first(1));
    std::copy(out.first.bytes.begin(), out.first.bytes.end(), block.begin());
    block[hash_len] = 2;
    out.second.bytes = hmac(temp.bytes, block);
    if (outputs == 3) {
        std::copy(out.second.bytes.begin(), out.second.bytes.end(), block.begin());
        block[hash_len] = 3;
        out.third.bytes = hmac(temp.bytes, block);
    }
    // Key32 locals wipe themselves, but this plain array still holds a copy of an output.
    wipe(block);
    return out;
}

std::array<std::uint8_t, 32> x25519_public(const Key32& private_key) {
    std::array<std::uint8_t, 32> out{};
    const Pkey key = private_key_of(private_key);
    std::size_t len = out.size();
    if (key) EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len);
    return out;
}

std::optional<Key32> x25519(const Key32& private_key, std::span<const std::uint8_t, 32> peer_public) {
    const Pkey own = private_key_of(private_key);
    const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
    if (!own || !peer) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    Key32 shared;
    std::size_t len = shared.bytes.size();
    // The length is checked as well, so a short result can't pass as a 32-byte key.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.bytes.size())
        return std::nullopt;
    // OpenSSL already refuses the all-zero result; the check stays for any other backend.
    if (sodium_is_zero(shared.data(), shared.bytes.size())) return std::nullopt;
    return shared;
}

}  // namespace tovrick::link::noise_crypto
