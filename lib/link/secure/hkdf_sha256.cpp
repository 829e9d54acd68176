/*
 * Derives key bytes with OpenSSL's HKDF over SHA-256. The whole computation is one call, with the
 * inputs handed over as a parameter list.
 */
#include "link/secure/hkdf_sha256.hpp"

#include <array>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace tovrick::link {
namespace {

struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};

EVP_KDF* hkdf_algorithm() {
    // Fetched on first use and then kept for the life of the process, so later derivations skip
    // the lookup.
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

// OpenSSL's parameter constructors take non-const pointers even for inputs, hence the cast.
unsigned char* mutable_bytes(std::span<const std::uint8_t> bytes) { return const_cast<std::uint8_t*>(bytes.data()); }

}  // namespace

void hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    static constexpr std::array<std::uint8_t, 32> zero_salt{};
    if (salt.empty()) salt = zero_salt;
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf_algorithm()));
    // The entries point at the caller's buffers without copying them, and the end marker
    // terminates the list.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutable_bytes(input_key), input_key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutable_bytes(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutable_bytes(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    // The size of out decides how many bytes are expanded.
    EVP_KDF_derive(ctx.get(), out.data(), out.size(), params);
}

}  // namespace tovrick::link
