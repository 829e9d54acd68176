/*
 * Runs real TLS handshakes over loopback between a plain OpenSSL server thread and a client built
 * from the trust configuration, then checks the result, the failure text and what was noted about
 * the certificate. A test creates the server first, since it is already listening when its
 * constructor returns, and then connects through client_handshake on its own thread. The verdict
 * comes back by two routes: the session carries the failure text, and the shared CertObservation
 * carries the fingerprint and the mismatch flag. A server needs a client to connect, because its
 * destructor waits for a thread that blocks in accept.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <csignal>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "link/trust/cert_generator.hpp"
#include "link/trust/openssl_client_config.hpp"

namespace tovrick::link::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A one-shot OpenSSL server on 127.0.0.1 that runs one handshake in its own thread.
class TlsServer {
public:
    // Port 0 lets the system pick a free port. The acceptor is listening before the thread starts,
    // so an early client waits in the backlog instead of being refused.
    TlsServer(const quic::CertifiedKey& cert, int max_version)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        // The client may hang up first; a write to it must not end the test process.
        std::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_max_proto_version(ctx_, max_version);
        const unsigned char* p = cert.cert_der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.cert_der.size()));
        p = cert.key_pkcs8_der.data();
        EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(cert.key_pkcs8_der.size()));
        SSL_CTX_use_certificate(ctx_, x);
        SSL_CTX_use_PrivateKey(ctx_, k);
        X509_free(x);
        EVP_PKEY_free(k);
        SSL_CTX_set_alpn_select_cb(
            ctx_,
            [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
               void* arg) {
                // The offered list is a run of entries, each a length byte followed by the name.
                // Taking in[0] bytes from in + 1 selects the client's first entry, while the whole
                // list is copied for the test to inspect.
                auto* offered = static_cast<std::string*>(arg);
                offered->assign(reinterpret_cast<const char*>(in), inlen);
                *out = in + 1;
                *outlen = in[0];
                return SSL_TLSEXT_ERR_OK;
            },
            &offered_alpn_);
        thread_ = std::thread([this] {
            tcp::socket s = acceptor_.accept();
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, s.native_handle());
            SSL_accept(ssl);
            SSL_shutdown(ssl);
            SSL_free(ssl);
        });
    }
    ~TlsServer() {
        // offered_alpn() may have joined already, and a second join would throw. The join comes
        // before the context is freed because the thread still uses ctx_.
        if (thread_.joinable()) thread_.join();
        SSL_CTX_free(ctx_);
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    // The ALPN list the client offered, in wire form; valid once the handshake ran.
    const std::string& offered_alpn() {
        // Joining makes the server thread's write to offered_alpn_ visible here. It also uses up
        // the thread, so call this once per server, after the client has connected.
        thread_.join();
        return offered_alpn_;
    }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    SSL_CTX* ctx_ = nullptr;
    std::string offered_alpn_;
    std::thread thread_;
};

struct Handshake {
    bool ok;
    std::string failure;
};

Handshake client_handshake(const TlsClientConfig& config, unsigned short port, std::string_view name) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    SSL* ssl = SSL_new(config.ctx.get());
    TlsClientSession session;
    EXPECT_TRUE(prepare_client_session(config, ssl, name, session).has_value());
    SSL_set_fd(ssl, s.native_handle());
    bool ok = SSL_connect(ssl) == 1;
    SSL_free(ssl);
    // Refused handshakes leave entries in OpenSSL's per-thread error queue, which could mislead a
    // later call on this thread.
    ERR_clear_error();
    return {ok, session.failure};
}

GeneratedCert cert() {
    auto c = generate_certificate({});
    EXPECT_TRUE(c.has_value());
    return *c;
}

TEST(OpensslTrust, PinMatchAcceptsAndOffersExactlyTheGivenProtocol) {
    auto c = cert();
    TlsServer server(c.key, TLS1_3_VERSION);
    auto observation = std::make_shared<CertObservation>();
    auto config = client_tls_config(ServerCertMode::pinned(c.fingerprint), observation, "http/1.1");
    ASSERT_TRUE(config.has_value());
    auto hs = client_handshake(*config, server.port(), "relay.test");
    EXPECT_TRUE(hs.ok) << hs.failure;
    EXPECT_EQ(server.offered_alpn(), std::string("\x08http/1.1"));
    EXPECT_EQ(observation->last_fingerprint(), c.fingerprint);
}

TEST(OpensslTrust, PinMismatchFailsWithTheSameTextAsQuic) {
    auto c = cert(), other = cert();
    TlsServer server(c.key, TLS1_3_VERSION);
    auto observation = std::make_shared<CertObservation>();
    auto config = client_tls_config(ServerCertMode::pinned(other.fingerprint), observation, "http/1.1");
    auto hs = client_handshake(*config, server.port(), "relay.test");
    EXPECT_FALSE(hs.ok);
    EXPECT_EQ(hs.failure, "server certificate fingerprint mismatch");
    EXPECT_TRUE(observation->mismatch());
    EXPECT_EQ(observation->last_fingerprint(), c.fingerprint);
}

TEST(OpensslTrust, ServerWithOnlyTls12Fails) {
    auto c = cert();
    TlsServer server(c.key, TLS1_2_VERSION);
    auto observation = std::make_shared<CertObservation>();
    // Without a pin the certificate is no ground for refusal, which leaves the protocol version as
    // the cause.
    auto config = client_tls_config(ServerCertMode::no_pin(), observation, "http/1.1");
    EXPECT_FALSE(client_handshake(*config, server.port(), "relay.test").ok);
    EXPECT_FALSE(observation->last_fingerprint().has_value());
}

TEST(OpensslTrust, BuiltInRootsRefuseAnUnknownAuthority) {
    auto c = cert();
    TlsServer server(c.key, TLS1_3_VERSION);
    auto observation = std::make_shared<CertObservation>();
    auto config = client_tls_config(ServerCertMode::built_in_roots(), observation, "http/1.1");
    auto hs = client_handshake(*config, server.port(), "tovrick");
    EXPECT_FALSE(hs.ok);
    EXPECT_TRUE(hs.failure.starts_with("invalid peer certificate")) << hs.failure;
    EXPECT_FALSE(observation->last_fingerprint().has_value());
}

}  // namespace
}  // namespace tovrick::link::test
