/*
 * Builds a TLS 1.3 client context that leaves the certificate decision to the CertVerifier chosen
 * by the mode. client_tls_config comes first, then prepare_client_session for each SSL object
 * before its handshake. During the handshake verify_chain finds the session through the SSL
 * object's ex-data, asks its verifier and leaves a refusal's text in the session. The session
 * holds a plain pointer to the verifier, so the configuration's shared pointer, or another owner,
 * must last through the handshake too.
 */
#include "link/trust/openssl_client_config.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <boost/asio/ip/address.hpp>

#include <vector>

#include "link/trust/quic_client_config.hpp"
#include "link/trust/tls_policy.hpp"

namespace tovrick::link {
namespace {

// The static reserves the slot once, even with several threads, so storing and looking up the
// session use the same index.
int session_index() {
    static const int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return idx;
}

Error openssl_error(std::string_view what) {
    // Takes the oldest entry off this thread's error queue; an empty queue gives 0 and the text
    // stays "unknown error".
    unsigned long code = ERR_get_error();
    char buf[256] = "unknown error";
    if (code) ERR_error_string_n(code, buf, sizeof buf);
    return Error::wrap(what, Error{buf});
}

std::vector<std::uint8_t> der_of(X509* cert) {
    int len = i2d_X509(cert, nullptr);
    if (len <= 0) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
    // i2d_X509 moves the pointer it is given past the bytes written, so it gets a copy. The first
    // call, with null, only measures.
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

// Replaces OpenSSL's own chain building: the session's verifier decides on the chain
// exactly as it arrived.
int verify_chain(X509_STORE_CTX* store, void*) {
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* session = ssl ? static_cast<TlsClientSession*>(SSL_get_ex_data(ssl, session_index())) : nullptr;
    // Without a session or verifier nobody can judge the chain, so the handshake is refused.
    if (!session || !session->verifier) return 0;
    std::vector<std::vector<std::uint8_t>> der;
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(store);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf) der.push_back(der_of(leaf));
    for (int i = 0; untrusted && i < sk_X509_num(untrusted); ++i) {
        X509* c = sk_X509_value(untrusted, i);
        // The untrusted list can hold the leaf again, as the same object or an equal one. Leaving
        // it out keeps the leaf once, in front: leaf, A, B gives leaf, A, B.
        if (c != leaf && X509_cmp(c, leaf) != 0) der.push_back(der_of(c));
    }
    // These spans point into `der`, which must stay unchanged until the verifier returns.
    std::vector<std::span<const std::uint8_t>> chain(der.begin(), der.end());
    auto r = session->verifier->verify(chain, session->server_name);
    if (r) return 1;
    session->failure = r.error().text();
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

}  // namespace

Result<TlsClientConfig> client_tls_config(const ServerCertMode& mode, std::shared_ptr<CertObservation> observation,
                                          std::optional<std::string> alpn,
                                          std::shared_ptr<const TrustAnchors> anchors) {
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return std::unexpected(openssl_error("can't make a TLS configuration"));
    SSL_CTX* c = ctx.get();
    if (!SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION) || !SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) ||
        !SSL_CTX_set_ciphersuites(c, tls_policy::kOpensslCipherSuites) ||
        !SSL_CTX_set1_groups_list(c, tls_policy::kOpensslGroups) ||
        !SSL_CTX_set1_sigalgs_list(c, tls_policy::kOpensslSignatureSchemes))
        return std::unexpected(openssl_error("can't make a TLS configuration"));
    // With SSL_VERIFY_PEER a 0 from verify_chain ends the handshake; under SSL_VERIFY_NONE a
    // client would carry on.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(c, verify_chain, nullptr);
    // A fresh configuration per attempt: never resume, so every handshake shows the certificate.
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
    if (alpn) {
        std::vector<unsigned char> wire;
        // The wire form is a length byte, then the name: "tovrick/1" becomes 9 and its nine
        // characters.
        wire.push_back(static_cast<unsigned char>(alpn->size()));
        wire.insert(wire.end(), alpn->begin(), alpn->end());
        // This call returns 0 on success, the reverse of the setters above.
        if (SSL_CTX_set_alpn_protos(c, wire.data(), static_cast<unsigned>(wire.size())) != 0)
            return std::unexpected(openssl_error("can't set the application protocol"));
    }
    return TlsClientConfig{std::move(ctx), server_cert_verifier(mode, std::move(observation), std::move(anchors))};
}

Result<void> prepare_client_session(const TlsClientConfig& config, SSL* ssl, std::string_view server_name,
                                    TlsClientSession& session) {
    session.server_name = std::string(server_name);
    session.verifier = config.verifier.get();
    SSL_set_ex_data(ssl, session_index(), &session);
    boost::system::error_code ec;
    boost::asio::ip::make_address(session.server_name, ec);
    if (ec && !session.server_name.empty() && !SSL_set_tlsext_host_name(ssl, session.server_name.c_str()))
        return std::unexpected(openssl_error("unusable server name"));
    return {};
}

}  // namespace tovrick::link
