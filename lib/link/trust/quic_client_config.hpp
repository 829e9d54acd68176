#pragma once

#include <memory>

#include "base/error.hpp"
#include "link/quic/connection.hpp"
#include "link/trust/server_cert_mode.hpp"
#include "link/trust/trust_anchors.hpp"

namespace tovrick::link {

inline constexpr const char* kServerAlpn = "tovrick/1";

// The transport of the connection to the server: 10 s idle time-out, 2 s keep-alive,
// 1024 streams of the server's, 16 MiB stream and 64 MiB connection windows.
quic::TransportConfig server_link_transport();

// The verifier a mode asks for: fingerprints for modes 0 and 1, anchors for mode 2.
std::shared_ptr<const CertVerifier> server_cert_verifier(const ServerCertMode& mode,
                                                         std::shared_ptr<CertObservation> observation,
                                                         std::shared_ptr<const TrustAnchors> anchors);

// TLS 1.3 with the one application protocol "tovrick/1" and the mode's verifier. The
// built-in roots serve mode 2 unless a caller (a test) brings its own anchors.
Result<std::shared_ptr<quic::ClientConfig>> quic_client_config(
    const ServerCertMode& mode, std::shared_ptr<CertObservation> observation,
    std::shared_ptr<const TrustAnchors> anchors = TrustAnchors::built_in());

}  // namespace tovrick::link
