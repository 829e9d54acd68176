/*
 * Checks how the trust modes judge a server certificate, first through real handshakes and then on
 * the store, the mode selection and the text forms alone. Pki makes the certificates, connect_with
 * runs one QUIC handshake, and quic_seen and wss_seen reduce a QUIC or WebSocket attempt to the
 * same Seen value so that the two can be compared directly. A verifier reports through a
 * CertObservation that the test shares with the client configuration, and the tests read it after
 * the attempt has ended. The anchors from Pki are handed to both transports, so chains to the test
 * CA can be accepted without touching the built-in roots.
 */
#include <gtest/gtest.h>

#include "link/relay/wss_transport.hpp"
#include "link/trust/quic_client_config.hpp"
#include "link/trust/server_trust.hpp"
#include "link/trust/trust_store.hpp"
#include "proto/hex.hpp"
#include "../quic/quic_fixture.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;
using tcp_endpoint = asio::ip::tcp::endpoint;

// A test CA and certificates it signs, plus a stranger CA nobody trusts.
struct Pki {
    GeneratedCert ca = make_ca("Test Root");
    GeneratedCert stranger = make_ca("Stranger Root");
    // Initialised from ca, so it has to stay declared after it. The stranger CA is left out on
    // purpose: its leaves are properly signed but lead to no anchor.
    std::shared_ptr<const TrustAnchors> anchors = *TrustAnchors::from_der({ca.key.cert_der});

    static GeneratedCert make_ca(std::string name) {
        CertRequest req;
        req.common_name = std::move(name);
        req.is_ca = true;
        return make(req);
    }
    static GeneratedCert make(CertRequest req) {
        auto c = generate_certificate(req);
        EXPECT_TRUE(c.has_value());
        return *c;
    }
    // Both bounds are offsets from the current time. The defaults give a certificate that became
    // valid an hour ago and lasts another day; -48h and -24h give one that ran out yesterday.
    GeneratedCert leaf(std::vector<std::string> names, const GeneratedCert& issuer,
                       std::chrono::hours valid_from = -1h, std::chrono::hours valid_to = 24h) const {
        auto now = std::chrono::system_clock::now();
        return make({.dns_names = std::move(names), .not_before = now + valid_from, .not_after = now + valid_to,
                     .issuer = &issuer.key});
    }
};

struct Outcome {
    Result<void> handshake;
    std::shared_ptr<CertObservation> observation;
};

// Makes a fresh QuicPair for each call, so no connection or observation carries over between
// cases. The observation is returned next to the result because it holds facts the handshake error
// does not, such as the fingerprint of a refused certificate.
Outcome connect_with(const quic::CertifiedKey& server_cert, const ServerCertMode& mode,
                     std::shared_ptr<const TrustAnchors> anchors, std::string server_name = "relay.test") {
    QuicPair p;
    p.server->set_server_config(server_config(server_cert));
    auto observation = std::make_shared<CertObservation>();
    // Starts as a failure, so a coroutine that stops at the assertion before the handshake cannot
    // be taken for an accepted certificate.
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
        // Runs beside the handshake awaited on the next line, which needs the server to answer
        // before it can finish.
        asio::co_spawn(p.server->executor(), accept(), asio::detached);
        out.handshake = co_await (*conn)->handshake();
    });
    return out;
}

// What a transport made of one server certificate: accepted or the verifier's refusal,
// the shared mismatch flag, and the fingerprint handed back on success.
struct Seen {
    std::optional<std::string> refusal;
    bool mismatch = false;
    std::optional<Fingerprint> fingerprint;
    // Compares the refusal text too, so two transports that both refuse but word it differently
    // count as unlike.
    bool operator==(const Seen&) const = default;
};

Seen quic_seen(const GeneratedCert& cert, const ServerCertMode& mode, std::shared_ptr<const TrustAnchors> anchors,
               const std::string& name) {
    auto out = connect_with(cert.key, mode, std::move(anchors), name);
    Seen seen{std::nullopt, out.observation->mismatch(), std::nullopt};
    // A fingerprint is reported for an accepted certificate outside the roots mode. After a pin
    // mismatch the observation does hold the refused certificate's fingerprint, but Seen leaves it
    // empty, to match a WebSocket attempt that returns no connection.
    if (!out.handshake) seen.refusal = out.handshake.error().text();
    else if (mode.tag != ServerCertMode::Tag::built_in_roots) seen.fingerprint = out.observation->last_fingerprint();
    return seen;
}

// Client and listener share one io_context, driven by this thread, so nothing progresses except
// inside the run calls below. The clock is a real one, and the attempt gets about five seconds
// before it is recorded as "timed out".
Seen wss_seen(const GeneratedCert& cert, const ServerCertMode& mode, std::shared_ptr<const TrustAnchors> anchors,
              const std::string& name) {
    asio::io_context io;
    auto clock = std::make_shared<SteadyClock>();
    // Holds the server's ends of the connections so that they stay open during the attempt and can
    // be closed explicitly afterwards. The listener's callback refers to this vector, which is
    // therefore declared before the listener.
    std::vector<std::shared_ptr<RelayConnection>> accepted;
    auto listener = WssListener::start(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, pem_identity(cert),
                                       clock, [&](auto c, auto) { accepted.push_back(std::move(c)); });
    EXPECT_TRUE(listener.has_value());
    const tcp_endpoint at = (*listener)->local_endpoint();
    auto observation = std::make_shared<CertObservation>();
    WssTarget target{name, "127.0.0.1:" + std::to_string(at.port()), mode, observation, clock, std::move(anchors)};
    std::optional<Result<WssConnection>> result;
    asio::co_spawn(io, connect_wss(io.get_executor(), at, target), [&](std::exception_ptr, Result<WssConnection> r) {
        result.emplace(std::move(r));
    });
    // Handlers run one at a time, with waits of at most 10 ms, so the loop notices a result or the
    // deadline soon after it arrives.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!result && std::chrono::steady_clock::now() < until) io.run_one_for(10ms);
    Seen seen{std::nullopt, observation->mismatch(), std::nullopt};
    if (!result) {
        seen.refusal = "timed out";
    } else if (!*result) {
        // The handshake's cause, without the address prefix the WebSocket path adds.
        const std::string prefix = "TLS handshake with " + endpoint_text(at) + " failed: ";
        const std::string text = result->error().text();
        // Leaves the bare cause, such as "server certificate fingerprint mismatch", which is what
        // QUIC reports. Text without the prefix is kept whole, so a failure from another stage
        // shows up as a difference.
        seen.refusal = text.starts_with(prefix) ? text.substr(prefix.size()) : text;
    } else {
        seen.fingerprint = (*result)->fingerprint;
        (*result)->relay->close_relay({std::nullopt, "test over"});
    }
    for (auto& c : accepted) c->close_relay({std::nullopt, "test over"});
    (*listener)->stop();
    // The closes and the stop may have queued work; this gives it time to run while the io_context
    // and the objects it uses still exist.
    io.run_for(50ms);
    return seen;
}

// One trust decision for both transports: every case must come out alike on each.
TEST(ServerTrust, QuicAndWebSocketDecideAlike) {
    Pki pki;
    auto now = std::chrono::system_clock::now();
    // Valid from two days ago until one day ago, and issued for a name no case asks for. A pin has
    // to accept it all the same.
    auto expired = Pki::make({.dns_names = {"elsewhere"}, .not_before = now - 48h, .not_after = now - 24h});
    auto other = Pki::make({});
    auto chained = pki.leaf({"relay.test"}, pki.ca);
    auto fixed_name = pki.leaf({"tovrick"}, pki.ca);
    auto stranger = pki.leaf({"relay.test"}, pki.stranger);
    auto misnamed = pki.leaf({"other.test"}, pki.ca);
    const std::string mismatch = "server certificate fingerprint mismatch";
    struct Case {
        const char* what;
        // A reference, so the certificates above must outlive the table. The case's pin is taken
        // from the same objects, which keeps the expected fingerprints in step.
        const GeneratedCert& cert;
        ServerCertMode mode;
        std::string name;
        bool accepted;
        std::optional<std::string> refusal_start;
        Seen expect_partial;  // mismatch and fingerprint
    } cases[] = {
        {"pin matches an expired certificate", expired, ServerCertMode::pinned(expired.fingerprint), "relay.test", true,
         std::nullopt, {std::nullopt, false, expired.fingerprint}},
        {"pin refuses another certificate", other, ServerCertMode::pinned(expired.fingerprint), "relay.test", false,
         mismatch, {std::nullopt, true, std::nullopt}},
        {"first use takes any certificate", other, ServerCertMode::no_pin(), "relay.test", true, std::nullopt,
         {std::nullopt, false, other.fingerprint}},
        {"roots accept a chained certificate", chained, ServerCertMode::built_in_roots(), "relay.test", true,
         std::nullopt, {}},
        {"roots accept the fixed name of an IP server", fixed_name, ServerCertMode::built_in_roots(), "tovrick", true,
         std::nullopt, {}},
        {"roots refuse an unknown authority", stranger, ServerCertMode::built_in_roots(), "relay.test", false,
         "invalid peer certificate", {}},
        {"roots refuse another name", misnamed, ServerCertMode::built_in_roots(), "relay.test", false,
         "invalid peer certificate", {}},
        {"roots refuse a self-signed certificate", other, ServerCertMode::built_in_roots(), "tovrick", false,
         "invalid peer certificate", {}},
    };
    // The equality check comes first and covers the whole Seen. The expectations after it are then
    // tested on the QUIC value alone, since an equal WebSocket value would give the same answers.
    for (const auto& c : cases) {
        const Seen quic = quic_seen(c.cert, c.mode, pki.anchors, c.name);
        const Seen wss = wss_seen(c.cert, c.mode, pki.anchors, c.name);
        EXPECT_EQ(quic, wss) << c.what << ": QUIC " << quic.refusal.value_or("accepted") << ", WSS "
                             << wss.refusal.value_or("accepted");
        EXPECT_EQ(!quic.refusal, c.accepted) << c.what;
        // Compares just the beginning, because the verifier may add the particular reason after
        // "invalid peer certificate". A missing refusal has already been reported by the check
        // above.
        if (c.refusal_start && quic.refusal) {
            EXPECT_TRUE(quic.refusal->starts_with(*c.refusal_start)) << c.what;
        }
        EXPECT_EQ(quic.mismatch, c.expect_partial.mismatch) << c.what;
        EXPECT_EQ(quic.fingerprint, c.expect_partial.fingerprint) << c.what;
    }
}

TEST(ServerTrust, PinAcceptsOnlyItsCertificateWhateverItsDates) {
    Pki pki;
    auto now = std::chrono::system_clock::now();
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
    // The observation keeps what the server presented, not what was pinned, so a caller can show
    // the unexpected fingerprint after a mismatch.
    EXPECT_EQ(bad.observation->last_fingerprint(), other.fingerprint);
}

TEST(ServerTrust, NoPinAcceptsAnyCertificateAndRecordsIt) {
    Pki pki;
    auto any = Pki::make({});
    auto out = connect_with(any.key, ServerCertMode::no_pin(), pki.anchors);
    EXPECT_TRUE(out.handshake.has_value());
    EXPECT_EQ(out.observation->last_fingerprint(), any.fingerprint);
}

TEST(ServerTrust, BuiltInRootsCheckIssuerNameAndDates) {
    Pki pki;
    struct Case {
        const char* what;
        // Held by value, unlike the table in the test above, because the entries are built from
        // temporaries.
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
        // Reads the error only if there is one; a certificate accepted by mistake has already
        // failed the expectation above.
        if (!c.accepted && !out.handshake) {
            EXPECT_TRUE(out.handshake.error().text().starts_with("invalid peer certificate")) << out.handshake.error().text();
        }
        // Holds for accepted and refused cases alike: in the roots mode neither a fingerprint nor
        // a mismatch is recorded.
        EXPECT_FALSE(out.observation->last_fingerprint().has_value()) << c.what;
        EXPECT_FALSE(out.observation->mismatch()) << c.what;
    }
}

TEST(ServerTrust, BuiltInAnchorsAreTheWebRoots) {
    auto roots = TrustAnchors::built_in();
    // A lower bound rather than an exact count, so the root set can gain or lose a few entries
    // without breaking the test.
    EXPECT_GT(roots->certificates().size(), 100u);
}

TEST(ServerTrust, QuicConfigurationCarriesTheServerTransport) {
    auto config = quic_client_config(ServerCertMode::built_in_roots(), std::make_shared<CertObservation>());
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ((*config)->tls->alpn(), "tovrick/1");
    const auto& t = (*config)->transport;
    EXPECT_EQ(t.idle_timeout, 10s);
    // Five keep-alive intervals fit into the 10 s idle timeout, so a single lost packet does not
    // end a quiet connection.
    EXPECT_EQ(t.keep_alive, 2s);
    EXPECT_EQ(t.max_concurrent_bidi_streams, 0u);
    EXPECT_EQ(t.max_concurrent_uni_streams, 1024u);
    // 16 MiB for one stream against 64 MiB for the connection below: four streams can fill their
    // windows before the shared limit holds them back.
    EXPECT_EQ(t.stream_receive_window, 16777216u);
    EXPECT_EQ(t.receive_window, 67108864u);
}

TEST(ServerTrust, PinnedVerifierDebugFormShowsThePin) {
    // The braces zero the array, which the expected text relies on: 32 bytes print as 64 digits,
    // "ab" for the first byte and 62 zeros for the rest.
    Fingerprint fp{};
    fp[0] = 0xab;
    PinnedVerifier pinned(std::make_shared<CertObservation>(), fp);
    EXPECT_EQ(pinned.debug_text(), "PinnedVerifier { pin: ab" + std::string(62, '0') + ", .. }");
    PinnedVerifier open(std::make_shared<CertObservation>(), std::nullopt);
    EXPECT_EQ(open.debug_text(), "PinnedVerifier { pin: None, .. }");
}

TEST(ServerTrust, HexFingerprintIsLowerCaseInByteOrder) {
    Fingerprint fp;
    // Byte i holds i, so a swapped order or a dropped leading zero would show. The last three
    // bytes are 29, 30 and 31, giving "1d1e1f", whose letters also check the case.
    for (std::size_t i = 0; i < fp.size(); ++i) fp[i] = static_cast<std::uint8_t>(i);
    std::string hex = hex_fingerprint(fp);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_TRUE(hex.starts_with("000102"));
    EXPECT_TRUE(hex.ends_with("1d1e1f"));
}

TEST(ServerTrustStore, RemembersExactlyOneServerByExactText) {
    MemoryTrustStore store;
    Fingerprint a{}, b{};
    a[0] = 1;
    b[0] = 2;
    EXPECT_FALSE(store.learned_server_fingerprint("relay.test:443"));
    store.remember_server_fingerprint("relay.test:443", a);
    EXPECT_EQ(store.learned_server_fingerprint("relay.test:443"), a);
    // Differences in letter case or a trailing space make another server, as no normalising takes
    // place on lookup.
    for (const char* other : {"RELAY.test:443", "relay.test:443 ", "other.test:443"})
        EXPECT_FALSE(store.learned_server_fingerprint(other)) << other;
    // The store has a single slot: remembering a second server replaces the first, whose lookup
    // then comes back empty.
    store.remember_server_fingerprint("other.test:443", b);
    EXPECT_FALSE(store.learned_server_fingerprint("relay.test:443"));
    EXPECT_EQ(store.learned_server_fingerprint("other.test:443"), b);
}

TEST(ServerTrustModes, FirstUsePinsOnceItHasLearned) {
    Fingerprint configured{}, learned{};
    configured[0] = 1;
    learned[0] = 2;
    // Shared with the trust value below, so what the test remembers later is visible to
    // server_cert_mode.
    auto store = std::make_shared<MemoryTrustStore>();
    ServerTrust first{ServerTrust::FirstUse{store}};
    EXPECT_EQ(server_cert_mode(first, "relay.test:443").tag, ServerCertMode::Tag::no_pin);
    store->remember_server_fingerprint("relay.test:443", learned);
    // The same trust value now yields a pin, because the store is consulted at each call. A mode
    // obtained before the fingerprint was learned has to be asked for again.
    auto mode = server_cert_mode(first, "relay.test:443");
    EXPECT_EQ(mode.tag, ServerCertMode::Tag::pin);
    EXPECT_EQ(mode.pin, learned);
    // What was learned for one server does not pin another, which still counts as a first use.
    EXPECT_EQ(server_cert_mode(first, "other.test:443").tag, ServerCertMode::Tag::no_pin);
    auto pinned = server_cert_mode(ServerTrust{ServerTrust::PinnedFingerprint{configured}}, "relay.test:443");
    EXPECT_EQ(pinned.tag, ServerCertMode::Tag::pin);
    EXPECT_EQ(pinned.pin, configured);
    EXPECT_EQ(server_cert_mode(ServerTrust{ServerTrust::BuiltInRoots{}}, "x").tag, ServerCertMode::Tag::built_in_roots);
}

}  // namespace
}  // namespace tovrick::link::test
