/*
 * Checks how a client decides whether to accept a server's certificate. Most of the work goes
 * through connect_with, which runs one real QUIC handshake between a client and a server in the
 * same process and hands back the result with what the verifier observed. The certificates come
 * from Pki, whose anchors stand in for the built-in roots. The remaining tests need no connection:
 * they look at the transport settings, the text forms of a fingerprint, the store of learned
 * fingerprints and the choice of a mode from the trust settings.
 */
#include <gtest/gtest.h>

#include "link/trust/quic_client_config.hpp"
#include "link/trust/server_trust.hpp"
#include "link/trust/trust_store.hpp"
#include "proto/hex.hpp"
#include "quic_fixture.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;

// A test CA and certificates it signs, plus a stranger CA nobody trusts.
struct Pki {
    GeneratedCert ca = make_ca("Test Root");
    GeneratedCert stranger = make_ca("Stranger Root");
    // Built from ca, so it has to be declared after it. The stranger is left out, which makes its
    // certificates end at an unknown authority.
    std::shared_ptr<const TrustAnchors> anchors = *TrustAnchors::from_der({ca.key.cert_der});

    static GeneratedCert make_ca(std::string name) {
        CertRequest req;
        req.common_name = std::move(name);
        req.is_ca = true;
        return make(req);
    }
    // A request without an issuer gives a self-signed certificate.
    static GeneratedCert make(CertRequest req) {
        auto c = generate_certificate(req);
        EXPECT_TRUE(c.has_value());
        return *c;
    }
    // The two offsets are added to the current time: the defaults give a certificate valid from an
    // hour ago until tomorrow, and -48h with -24h gives one that expired a day ago. The issuer's
    // key is passed by pointer, so the issuer must live through the call.
    GeneratedCert leaf(std::vector<std::string> names, const GeneratedCert& issuer,
                       std::chrono::hours valid_from = -1h, std::chrono::hours valid_to = 24h) const {
        auto now = std::chrono::system_clock::now();
        return make({.dns_names = std::move(names), .not_before = now + valid_from, .not_after = now + valid_to,
                     .issuer = &issuer.key});
    }
};

// The observation is shared with the client configuration, so it can still be read when the
// connection is gone.
struct Outcome {
    Result<void> handshake;
    std::shared_ptr<CertObservation> observation;
};

// Connects once to a server that presents server_cert and returns how the handshake ended on the
// client's side. The anchors matter only to the built-in roots mode, and server_name is the name
// the client asks for.
Outcome connect_with(const quic::CertifiedKey& server_cert, const ServerCertMode& mode,
                     std::shared_ptr<const TrustAnchors> anchors, std::string server_name = "relay.test") {
    QuicPair p;
    p.server->set_server_config(server_config(server_cert));
    auto observation = std::make_shared<CertObservation>();
    // Starts as a failure, so a coroutine that stops before the handshake can't pass for a
    // success.
    Outcome out{fail("not run"), observation};
    auto config = quic_client_config(mode, observation, std::move(anchors));
    EXPECT_TRUE(config.has_value());
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto conn = p.client->connect(p.server_addr(), server_name, *config);
        CO_ASSERT(conn.has_value());
        auto accept = [&]() -> awaitable<void> {
            auto in = co_await p.server->accept();
            if (in) (void)in->accept();
        };
        // The server has to accept while the client waits for its handshake, so accepting runs as
        // a coroutine of its own. It uses p and the lambda by reference; both stay alive while the
        // handshake is awaited.
        asio::co_spawn(p.server->executor(), accept(), asio::detached);
        out.handshake = co_await (*conn)->handshake();
    });
    return out;
}

TEST(ServerTrust, PinAcceptsOnlyItsCertificateWhateverItsDates) {
    Pki pki;
    auto now = std::chrono::system_clock::now();
    // Wrong in every other way: it names another server, ended a day ago and has no issuer. The
    // matching pin alone must carry it.
    auto expired = Pki::make({.dns_names = {"elsewhere"}, .not_before = now - 48h, .not_after = now - 24h});
    auto other = Pki::make({});

    auto ok = connect_with(expired.key, ServerCertMode::pinned(expired.fingerprint), pki.anchors);
    EXPECT_TRUE(ok.handshake.has_value()) << ok.handshake.error().text();
    EXPECT_EQ(ok.observation->last_fingerprint(), expired.fingerprint);
    EXPECT_FALSE(ok.observation->mismatch());

    auto bad = connect_with(other.key, ServerCertMode::pinned(expired.fingerprint), pki.anchors);
    ASSERT_FALSE(bad.handshake.has_value());
    EXPECT_EQ(bad.handshake.error().text(), "server certificate fingerprint mismatch");
    EXPECT_TRUE(bad.observation->mismatch());
    // The certificate that was presented is recorded, not the pin, even though the handshake
    // failed.
    EXPECT_EQ(bad.observation->last_fingerprint(), other.fingerprint);
}

TEST(ServerTrust, NoPinAcceptsAnyCertificateAndRecordsIt) {
    Pki pki;
    auto any = Pki::make({});
    auto out = connect_with(any.key, ServerCertMode::no_pin(), pki.anchors);
    EXPECT_TRUE(out.handshake.has_value());
    EXPECT_EQ(out.observation->last_fingerprint(), any.fingerprint);
}

// Each refused case breaks one thing: the issuer, the name, the dates or the chain. The accepted
// cases show that the rest of the setup is in order.
TEST(ServerTrust, BuiltInRootsCheckIssuerNameAndDates) {
    Pki pki;
    struct Case {
        const char* what;
        GeneratedCert cert;
        std::string server_name;
        bool accepted;
    } cases[] = {
        {"chained to an anchor", pki.leaf({"relay.test"}, pki.ca), "relay.test", true},
        {"an IP server under the fixed name", pki.leaf({"tovrick"}, pki.ca), "tovrick", true},
        {"unknown authority", pki.leaf({"relay.test"}, pki.stranger), "relay.test", false},
        {"wrong name", pki.leaf({"other.test"}, pki.ca), "relay.test", false},
        {"expired", pki.leaf({"relay.test"}, pki.ca, -48h, -24h), "relay.test", false},
        {"self-signed", Pki::make({.dns_names = {"relay.test"}}), "relay.test", false},
    };
    for (auto& c : cases) {
        auto out = connect_with(c.cert.key, ServerCertMode::built_in_roots(), pki.anchors, c.server_name);
        EXPECT_EQ(out.handshake.has_value(), c.accepted) << c.what;
        if (!c.accepted && !out.handshake) {
            EXPECT_TRUE(out.handshake.error().text().starts_with("invalid peer certificate")) << out.handshake.error().text();
        }
        // In this mode the verifier records no fingerprint and no mismatch, whether it accepts or
        // refuses.
        EXPECT_FALSE(out.observation->last_fingerprint().has_value()) << c.what;
        EXPECT_FALSE(out.observation->mismatch()) << c.what;
    }
}

TEST(ServerTrust, BuiltInAnchorsAreTheWebRoots) {
    auto roots = TrustAnchors::built_in();
    // A lower bound and not an exact count, since the set of web roots changes over time.
    EXPECT_GT(roots->certificates().size(), 100u);
}

TEST(ServerTrust, QuicConfigurationCarriesTheServerTransport) {
    auto config = quic_client_config(ServerCertMode::built_in_roots(), std::make_shared<CertObservation>());
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ((*config)->tls->alpn(), "tovrick/1");
    const auto& t = (*config)->transport;
    // Five keep-alive periods fit into one idle timeout, so a single lost keep-alive doesn't end a
    // quiet connection.
    EXPECT_EQ(t.idle_timeout, 10s);
    EXPECT_EQ(t.keep_alive, 2s);
    // Zero means the peer may open no bidirectional streams at all; it may have 1024 one-way
    // streams open at once.
    EXPECT_EQ(t.max_concurrent_bidi_streams, 0u);
    EXPECT_EQ(t.max_concurrent_uni_streams, 1024u);
    EXPECT_EQ(t.stream_receive_window, 16777216u);
    // Four times the window of one stream, so four streams can fill theirs before the connection's
    // limit holds them back.
    EXPECT_EQ(t.receive_window, 67108864u);
}

TEST(ServerTrust, PinnedVerifierDebugFormShowsThePin) {
    Fingerprint fp{};
    fp[0] = 0xab;
    PinnedVerifier pinned(std::make_shared<CertObservation>(), fp);
    // A fingerprint is 32 bytes, so the text has 64 digits: ab for the first byte and 62 zeros for
    // the rest.
    EXPECT_EQ(pinned.debug_text(), "PinnedVerifier { pin: ab" + std::string(62, '0') + ", .. }");
    PinnedVerifier open(std::make_shared<CertObservation>(), std::nullopt);
    EXPECT_EQ(open.debug_text(), "PinnedVerifier { pin: None, .. }");
}

TEST(ServerTrust, HexFingerprintIsLowerCaseInByteOrder) {
    Fingerprint fp;
    // Byte i holds i, so the last one, 31, prints as 1f. Reversed bytes would start with 1f1e1d
    // instead.
    for (std::size_t i = 0; i < fp.size(); ++i) fp[i] = static_cast<std::uint8_t>(i);
    std::string hex = hex_fingerprint(fp);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_TRUE(hex.starts_with("000102"));
    EXPECT_TRUE(hex.ends_with("1d1e1f"));
}

// Addresses are compared as plain text: another letter case or a trailing blank is another server.
// Remembering a second server drops the first.
TEST(ServerTrustStore, RemembersExactlyOneServerByExactText) {
    MemoryTrustStore store;
    Fingerprint a{}, b{};
    a[0] = 1;
    b[0] = 2;
    EXPECT_FALSE(store.learned_server_fingerprint("relay.test:443"));
    store.remember_server_fingerprint("relay.test:443", a);
    EXPECT_EQ(store.learned_server_fingerprint("relay.test:443"), a);
    for (const char* other : {"RELAY.test:443", "relay.test:443 ", "other.test:443"})
        EXPECT_FALSE(store.learned_server_fingerprint(other)) << other;
    store.remember_server_fingerprint("other.test:443", b);
    EXPECT_FALSE(store.learned_server_fingerprint("relay.test:443"));
    EXPECT_EQ(store.learned_server_fingerprint("other.test:443"), b);
}

TEST(ServerTrustModes, FirstUsePinsOnceItHasLearned) {
    Fingerprint configured{}, learned{};
    configured[0] = 1;
    learned[0] = 2;
    auto store = std::make_shared<MemoryTrustStore>();
    // The setting shares the store, and server_cert_mode looks into it on each call. That is why
    // the same value gives no pin at first and a pin once a fingerprint has been remembered.
    ServerTrust first{ServerTrust::FirstUse{store}};
    EXPECT_EQ(server_cert_mode(first, "relay.test:443").tag, ServerCertMode::Tag::no_pin);
    store->remember_server_fingerprint("relay.test:443", learned);
    auto mode = server_cert_mode(first, "relay.test:443");
    EXPECT_EQ(mode.tag, ServerCertMode::Tag::pin);
    EXPECT_EQ(mode.pin, learned);
    // What was learned for one address says nothing about another, which is still at its first
    // use.
    EXPECT_EQ(server_cert_mode(first, "other.test:443").tag, ServerCertMode::Tag::no_pin);
    auto pinned = server_cert_mode(ServerTrust{ServerTrust::PinnedFingerprint{configured}}, "relay.test:443");
    EXPECT_EQ(pinned.tag, ServerCertMode::Tag::pin);
    EXPECT_EQ(pinned.pin, configured);
    EXPECT_EQ(server_cert_mode(ServerTrust{ServerTrust::BuiltInRoots{}}, "x").tag, ServerCertMode::Tag::built_in_roots);
}

}  // namespace
}  // namespace tovrick::link::test
