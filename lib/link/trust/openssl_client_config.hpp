#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "link/trust/cert_verifier.hpp"
#include "link/trust/server_cert_mode.hpp"
#include "link/trust/trust_anchors.hpp"

namespace tovrick::link {

// The OpenSSL client configuration of the WebSocket fallback: the same TLS 1.3 suites,
// groups, signature schemes and verifiers as the QUIC side.
struct TlsClientConfig {
    std::shared_ptr<SSL_CTX> ctx;
    std::shared_ptr<const CertVerifier> verifier;
};

// What one TLS session of such a configuration knows about itself.
struct TlsClientSession {
    std::string server_name;
    const CertVerifier* verifier = nullptr;
    std::string failure;  // why the verifier refused the server, when it did
};

Result<TlsClientConfig> client_tls_config(const ServerCertMode& mode, std::shared_ptr<CertObservation> observation,
                                          std::optional<std::string> alpn,
                                          std::shared_ptr<const TrustAnchors> anchors = TrustAnchors::built_in());

// Sets the server name (SNI for DNS names) and ties `session` to `ssl`; `session`
// must outlive the handshake.
Result<void> prepare_client_session(const TlsClientConfig& config, SSL* ssl, std::string_view server_name,
                                    TlsClientSession& session);

}  // namespace tovrick::link
