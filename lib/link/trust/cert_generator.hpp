#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "link/quic/tls_context.hpp"
#include "link/trust/fingerprint.hpp"

namespace tovrick::link {

// What a generated X.509 certificate says. ECDSA P-256 keys, signed with SHA-256.
struct CertRequest {
    std::string common_name = "tovrick";
    std::vector<std::string> dns_names;
    std::chrono::system_clock::time_point not_before = std::chrono::system_clock::now() - std::chrono::hours(1);
    std::chrono::system_clock::time_point not_after = std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
    bool is_ca = false;
    // Signed by this certificate authority; none: self-signed.
    const quic::CertifiedKey* issuer = nullptr;
};

struct GeneratedCert {
    quic::CertifiedKey key;  // certificate DER and PKCS#8 DER private key
    Fingerprint fingerprint;
};

Result<GeneratedCert> generate_certificate(const CertRequest& request);

}  // namespace tovrick::link
