#pragma once

#include <string_view>

namespace tovrick::link::tls_policy {

// One algorithm set for both TLS stacks (GnuTLS under QUIC, OpenSSL under the
// WebSocket fallback), TLS 1.3 only, in order of preference.

// Cipher suites: AES-256-GCM, AES-128-GCM, ChaCha20-Poly1305. Groups: X25519, P-256,
// P-384. Signature schemes: ECDSA P-384/SHA-384, ECDSA P-256/SHA-256, Ed25519,
// RSA-PSS SHA-512/384/256, RSA PKCS#1 SHA-512/384/256.
inline constexpr std::string_view kGnutlsPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:"
    "-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "-SIGN-ALL:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-EDDSA-ED25519:"
    "+SIGN-RSA-PSS-RSAE-SHA512:+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA256:"
    "+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:+SIGN-RSA-SHA256:"
    "%DISABLE_TLS13_COMPAT_MODE";

inline constexpr const char* kOpensslCipherSuites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
inline constexpr const char* kOpensslGroups = "X25519:P-256:P-384";
inline constexpr const char* kOpensslSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

inline constexpr std::string_view kMismatchText = "server certificate fingerprint mismatch";

}  // namespace tovrick::link::tls_policy
