#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "link/trust/cert_verifier.hpp"

namespace tovrick::link::quic {

// A certificate with its private key, both DER (the key PKCS#8).
struct CertifiedKey {
    std::vector<std::uint8_t> cert_der;
    std::vector<std::uint8_t> key_pkcs8_der;
};

// What a TLS session of a connection reaches through gnutls_session_get_ptr. The crypto
// helper reads `conn_ref` from the start of it.
struct TlsSessionContext {
    ngtcp2_crypto_conn_ref conn_ref{};
    const CertVerifier* verifier = nullptr;  // null: the peer's certificate is not checked
    std::string server_name;
    std::string failure;  // why our side failed the handshake, when it did
};

// An owned GnuTLS session.
class TlsSession {
public:
    TlsSession() = default;
    explicit TlsSession(gnutls_session_t s) : s_(s) {}
    TlsSession(TlsSession&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    TlsSession& operator=(TlsSession&& o) noexcept;
    ~TlsSession();
    gnutls_session_t get() const { return s_; }

    // The peer's certificates as DER, end-entity first; empty when it sent none.
    std::vector<std::vector<std::uint8_t>> peer_certificates() const;
    std::string selected_alpn() const;

private:
    gnutls_session_t s_ = nullptr;
};

// TLS 1.3 client side of QUIC connections: ALPN, certificate verifier and optionally a
// client certificate. Shared by every connection made with it.
class ClientTls {
public:
    static Result<std::shared_ptr<ClientTls>> create(std::string alpn, std::shared_ptr<const CertVerifier> verifier,
                                                     std::optional<CertifiedKey> client_cert = std::nullopt);
    ~ClientTls();
    ClientTls(const ClientTls&) = delete;
    ClientTls& operator=(const ClientTls&) = delete;

    Result<TlsSession> new_session(TlsSessionContext& ctx, std::string_view server_name) const;
    const std::string& alpn() const { return alpn_; }
    const CertVerifier* verifier() const { return verifier_.get(); }

private:
    ClientTls() = default;
    gnutls_certificate_credentials_t cred_ = nullptr;
    std::string alpn_;
    std::shared_ptr<const CertVerifier> verifier_;
};

// TLS 1.3 server side: the certificate, the ALPN and whether a client certificate is
// mandatory (it is then accepted whatever it is; the application decides by fingerprint).
class ServerTls {
public:
    static Result<std::shared_ptr<ServerTls>> create(const CertifiedKey& cert, std::string alpn,
                                                     bool require_client_cert);
    ~ServerTls();
    ServerTls(const ServerTls&) = delete;
    ServerTls& operator=(const ServerTls&) = delete;

    Result<TlsSession> new_session(TlsSessionContext& ctx) const;
    const std::string& alpn() const { return alpn_; }

private:
    ServerTls() = default;
    gnutls_certificate_credentials_t cred_ = nullptr;
    std::string alpn_;
    bool require_client_cert_ = false;
};

}  // namespace tovrick::link::quic
