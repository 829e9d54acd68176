#pragma once

#include <boost/asio/ssl/context.hpp>

#include <string>

#include "base/error.hpp"
#include "link/quic/tls_context.hpp"
#include "link/trust/cert_generator.hpp"
#include "link/trust/fingerprint.hpp"

namespace tovrick::link {

// A server certificate and its key, both PEM: what the WebSocket listener loads.
struct PemIdentity {
    std::string certificate;
    std::string private_key;
};
PemIdentity pem_identity(const GeneratedCert& cert);
// A fresh self-signed certificate for `common_name`, also valid for it as a DNS name.
Result<PemIdentity> make_self_signed_identity(const std::string& common_name);
// The SHA-256 of the first certificate in `pem`.
Result<Fingerprint> pem_fingerprint(const std::string& pem);
// The certificate and key as DER, the key as PKCS#8: what the QUIC side takes.
Result<quic::CertifiedKey> pem_certified_key(const PemIdentity& identity);

// TLS 1.3 only: the server end of the WebSocket transport.
Result<void> restrict_to_tls13(boost::asio::ssl::context& ctx);

}  // namespace tovrick::link
