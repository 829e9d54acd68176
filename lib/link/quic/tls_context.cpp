#include "link/quic/tls_context.hpp"

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "link/trust/tls_policy.hpp"

namespace tovrick::link::quic {
namespace {

Error gnutls_error(std::string_view what, int rc) { return Error::wrap(what, Error{gnutls_strerror(rc)}); }

gnutls_datum_t datum(const std::vector<std::uint8_t>& v) {
    return {const_cast<unsigned char*>(v.data()), static_cast<unsigned int>(v.size())};
}

// Runs the connection's verifier over the peer's chain; the reason of a refusal is kept
// for the connection's close record.
int verify_peer(gnutls_session_t session) {
    auto* ctx = static_cast<TlsSessionContext*>(gnutls_session_get_ptr(session));
    if (!ctx || !ctx->verifier) return 0;
    unsigned int n = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
    std::vector<std::span<const std::uint8_t>> chain;
    for (unsigned int i = 0; i < n; ++i) chain.emplace_back(certs[i].data, certs[i].size);
    auto r = ctx->verifier->verify(chain, ctx->server_name);
    if (r) return 0;
    ctx->failure = r.error().text();
    return -1;
}

Result<void> apply_common(gnutls_session_t s, gnutls_certificate_credentials_t cred, const std::string& alpn,
                          unsigned alpn_flags) {
    const char* err = nullptr;
    int rc = gnutls_priority_set_direct(s, std::string(tls_policy::kGnutlsPriority).c_str(), &err);
    if (rc < 0) return std::unexpected(gnutls_error("can't set the TLS priorities", rc));
    rc = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
    if (rc < 0) return std::unexpected(gnutls_error("can't set the TLS credentials", rc));
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                         static_cast<unsigned int>(alpn.size())};
    rc = gnutls_alpn_set_protocols(s, &proto, 1, alpn_flags);
    if (rc < 0) return std::unexpected(gnutls_error("can't set the application protocol", rc));
    return {};
}

Result<void> load_key(gnutls_certificate_credentials_t cred, const CertifiedKey& key) {
    gnutls_datum_t cert = datum(key.cert_der);
    gnutls_datum_t pk = datum(key.key_pkcs8_der);
    int rc = gnutls_certificate_set_x509_key_mem2(cred, &cert, &pk, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
    if (rc < 0) return std::unexpected(gnutls_error("can't load the certificate and key", rc));
    return {};
}

}  // namespace

TlsSession& TlsSession::operator=(TlsSession&& o) noexcept {
    if (this != &o) {
        if (s_) gnutls_deinit(s_);
        s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
}

TlsSession::~TlsSession() {
    if (s_) gnutls_deinit(s_);
}

std::vector<std::vector<std::uint8_t>> TlsSession::peer_certificates() const {
    std::vector<std::vector<std::uint8_t>> out;
    unsigned int n = 0;
    const gnutls_datum_t* certs = s_ ? gnutls_certificate_get_peers(s_, &n) : nullptr;
    for (unsigned int i = 0; certs && i < n; ++i) out.emplace_back(certs[i].data, certs[i].data + certs[i].size);
    return out;
}

std::string TlsSession::selected_alpn() const {
    gnutls_datum_t proto{};
    if (!s_ || gnutls_alpn_get_selected_protocol(s_, &proto) != 0) return {};
    return {reinterpret_cast<const char*>(proto.data), proto.size};
}

Result<std::shared_ptr<ClientTls>> ClientTls::create(std::string alpn, std::shared_ptr<const CertVerifier> verifier,
                                                     std::optional<CertifiedKey> client_cert) {
    std::shared_ptr<ClientTls> tls(new ClientTls);
    int rc = gnutls_certificate_allocate_credentials(&tls->cred_);
    if (rc < 0) return std::unexpected(gnutls_error("can't make the TLS credentials", rc));
    gnutls_certificate_set_verify_function(tls->cred_, verify_peer);
    if (client_cert)
        if (auto r = load_key(tls->cred_, *client_cert); !r) return std::unexpected(r.error());
    tls->alpn_ = std::move(alpn);
    tls->verifier_ = std::move(verifier);
    return tls;
}

ClientTls::~ClientTls() {
    if (cred_) gnutls_certificate_free_credentials(cred_);
}

Result<TlsSession> ClientTls::new_session(TlsSessionContext& ctx, std::string_view server_name) const {
    gnutls_session_t raw;
    int rc = gnutls_init(&raw, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rc < 0) return std::unexpected(gnutls_error("can't start a TLS session", rc));
    TlsSession session(raw);
    if (ngtcp2_crypto_gnutls_configure_client_session(raw) != 0) return fail("can't set up TLS for QUIC");
    if (auto r = apply_common(raw, cred_, alpn_, 0); !r) return std::unexpected(r.error());
    ctx.verifier = verifier_.get();
    ctx.server_name = std::string(server_name);
    gnutls_session_set_ptr(raw, &ctx);
    if (!server_name.empty()) {
        rc = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
        if (rc < 0) return std::unexpected(gnutls_error("unusable server name", rc));
    }
    return session;
}

Result<std::shared_ptr<ServerTls>> ServerTls::create(const CertifiedKey& cert, std::string alpn,
                                                     bool require_client_cert) {
    std::shared_ptr<ServerTls> tls(new ServerTls);
    int rc = gnutls_certificate_allocate_credentials(&tls->cred_);
    if (rc < 0) return std::unexpected(gnutls_error("can't make the TLS credentials", rc));
    if (auto r = load_key(tls->cred_, cert); !r) return std::unexpected(r.error());
    tls->alpn_ = std::move(alpn);
    tls->require_client_cert_ = require_client_cert;
    return tls;
}

ServerTls::~ServerTls() {
    if (cred_) gnutls_certificate_free_credentials(cred_);
}

Result<TlsSession> ServerTls::new_session(TlsSessionContext& ctx) const {
    gnutls_session_t raw;
    int rc = gnutls_init(&raw, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rc < 0) return std::unexpected(gnutls_error("can't start a TLS session", rc));
    TlsSession session(raw);
    if (ngtcp2_crypto_gnutls_configure_server_session(raw) != 0) return fail("can't set up TLS for QUIC");
    if (auto r = apply_common(raw, cred_, alpn_, GNUTLS_ALPN_MANDATORY); !r) return std::unexpected(r.error());
    // A client certificate is demanded but not judged here: the accept path matches its
    // fingerprint against the sessions that expect one.
    if (require_client_cert_) gnutls_certificate_server_set_request(raw, GNUTLS_CERT_REQUIRE);
    ctx.verifier = nullptr;
    gnutls_session_set_ptr(raw, &ctx);
    return session;
}

}  // namespace tovrick::link::quic
