#include "link/secure/chacha_poly.hpp"

#include <array>

#include <sodium.h>

namespace tovrick::link::chacha_poly {
namespace {

std::array<std::uint8_t, 12> nonce_of(std::uint64_t counter) noexcept {
    std::array<std::uint8_t, 12> nonce{};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

// libsodium declares the message pointers non-null even for zero lengths.
std::uint8_t* data_or_dummy(std::span<std::uint8_t> data, std::uint8_t& dummy) noexcept {
    return data.empty() ? &dummy : data.data();
}

}  // namespace

bool encrypt_in_place(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
                      std::span<std::uint8_t> data, std::span<std::uint8_t, tag_len> tag) noexcept {
    const auto nonce = nonce_of(counter);
    unsigned long long tag_written = 0;
    std::uint8_t dummy = 0;
    std::uint8_t* text = data_or_dummy(data, dummy);
    return crypto_aead_chacha20poly1305_ietf_encrypt_detached(text, tag.data(), &tag_written, text,
                                                              data.size(), ad.data(), ad.size(), nullptr,
                                                              nonce.data(), key.data()) == 0 &&
           tag_written == tag_len;
}

bool decrypt_in_place(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
                      std::span<std::uint8_t> data, std::span<const std::uint8_t, tag_len> tag) noexcept {
    const auto nonce = nonce_of(counter);
    std::uint8_t dummy = 0;
    std::uint8_t* text = data_or_dummy(data, dummy);
    const bool ok = crypto_aead_chacha20poly1305_ietf_decrypt_detached(text, nullptr, text, data.size(),
                                                                       tag.data(), ad.data(), ad.size(),
                                                                       nonce.data(), key.data()) == 0;
    if (!ok) wipe(data);
    return ok;
}

}  // namespace tovrick::link::chacha_poly
