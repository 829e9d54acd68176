/*
 * Hashes a certificate's DER bytes in one GnuTLS call and renders the 32-byte digest through the
 * shared hex encoder.
 */
#include "link/trust/fingerprint.hpp"

#include <gnutls/crypto.h>

#include "proto/hex.hpp"

namespace tovrick::link {

Fingerprint certificate_fingerprint(std::span<const std::uint8_t> der) {
    Fingerprint fp{};
    gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), fp.data());
    return fp;
}

std::string hex_fingerprint(const Fingerprint& fp) { return proto::to_hex(fp); }

}  // namespace tovrick::link
