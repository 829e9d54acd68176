#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "base/trace_capture.hpp"
#include "link/direct/direct_cert.hpp"
#include "link/direct/direct_hub.hpp"
#include "../../support/captured_initial.hpp"
#include "../quic/quic_fixture.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;

// A host endpoint turned into a direct server and a controller endpoint.
struct DirectFixture : ::testing::Test {
    QuicPair p;  // p.server is the host's control endpoint, p.client the controller's
    std::shared_ptr<DirectHub> hub = start_direct_endpoint({p.server, p.server->socket(), nullptr});
    GeneratedCert controller = *generate_direct_cert();

    std::shared_ptr<quic::Connection> dial(const GeneratedCert& own) { return dial_with(*direct_client_config(own.key, hub->fingerprint())); }
    std::shared_ptr<quic::Connection> dial_with(std::shared_ptr<quic::ClientConfig> config) {
        auto conn = p.client->connect(p.server_addr(), "tovrick", std::move(config));
        EXPECT_TRUE(conn.has_value());
        return *conn;
    }
};

TEST(DirectCert, IsSelfSignedP256WithTheOneName) {
    auto cert = generate_direct_cert();
    ASSERT_TRUE(cert.has_value());
    EXPECT_EQ(cert->fingerprint, certificate_fingerprint(cert->key.cert_der));
    // Only the fingerprint counts for the peers, but the name is what the controller dials.
    auto anchors = *TrustAnchors::from_der({cert->key.cert_der});
    std::vector<std::span<const std::uint8_t>> chain{cert->key.cert_der};
    EXPECT_TRUE(RootsVerifier(anchors).verify(chain, "tovrick").has_value());
    EXPECT_FALSE(RootsVerifier(anchors).verify(chain, "other").has_value());
}

TEST(DirectCert, PinnedAcceptsOnlyTheOfferedFingerprint) {
    auto a = *generate_direct_cert(), b = *generate_direct_cert();
    std::vector<std::span<const std::uint8_t>> chain_a{a.key.cert_der}, chain_b{b.key.cert_der};
    DirectPinnedVerifier pinned(a.fingerprint);
    EXPECT_TRUE(pinned.verify(chain_a, "anything").has_value());
    auto r = pinned.verify(chain_b, "tovrick");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "the direct peer isn't this session's host");
}

TEST_F(DirectFixture, NoWaitingRoundRefusesBeforeAnyHandshake) {
    ASSERT_NE(hub, nullptr);
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto hs = co_await dial(controller)->handshake();
        CO_ASSERT(!hs.has_value());
        EXPECT_EQ(hs.error().text(), "connection refused");
    });
}

TEST_F(DirectFixture, RegisteredSessionReceivesItsConnection) {
    auto wait = DirectHub::begin_direct_wait(hub);
    auto delivery = hub->register_direct_session(controller.fingerprint);
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto conn = dial(controller);
        auto hs = co_await conn->handshake();
        CO_ASSERT(hs.has_value());
        EXPECT_EQ(conn->alpn(), "tovrick-direct/1");
        auto got = co_await delivery->async_receive(asio::use_awaitable);
        CO_ASSERT(got != nullptr);
        EXPECT_EQ(certificate_fingerprint(got->peer_certificates().at(0)), controller.fingerprint);
    });
}

TEST_F(DirectFixture, ClientWithoutCertificateFailsTheHandshake) {
    auto wait = DirectHub::begin_direct_wait(hub);
    trace::Capture capture(trace::Level::debug);
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto tls = quic::ClientTls::create(kDirectAlpn, std::make_shared<DirectPinnedVerifier>(hub->fingerprint()));
        auto conn = dial_with(std::make_shared<quic::ClientConfig>(quic::ClientConfig{*tls, test_transport()}));
        // In TLS 1.3 the client is done before the server has judged its certificate; the
        // server's refusal then closes the connection.
        (void)co_await conn->handshake();
        auto why = co_await conn->closed();
        EXPECT_EQ(why.kind, quic::ConnectionClose::Kind::transport) << why.text();
    });
    std::vector<std::string> refusals;
    for (const auto& e : capture.events())
        if (e.message.starts_with("refused a direct connection: ") && e.field("from")) refusals.push_back(e.message);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0], "refused a direct connection: the session ended");
}

// The controller may connect before its answer has reached the host through the server:
// the connection is held for the registration while the round waits, and dropped with
// the wait when none comes.
TEST_F(DirectFixture, AConnectionBeforeItsRegistrationIsHeldForIt) {
    std::optional<DirectHub::WaitGuard> wait(DirectHub::begin_direct_wait(hub));
    auto other = *generate_direct_cert();
    trace::Capture capture(trace::Level::debug);
    std::vector<std::shared_ptr<quic::Connection>> conns;
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        for (const auto* own : {&controller, &other}) {
            conns.push_back(dial(*own));
            auto hs = co_await conns.back()->handshake();
            CO_ASSERT(hs.has_value());
        }
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (int i = 0; i < 200 && capture.with_message("holding a direct connection for its session").size() < 2; ++i) {
            timer.expires_after(5ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        auto delivery = hub->register_direct_session(controller.fingerprint);
        auto got = co_await delivery->async_receive(asio::use_awaitable);
        CO_ASSERT(got != nullptr);
        EXPECT_EQ(certificate_fingerprint(got->peer_certificates().at(0)), controller.fingerprint);
    });
    EXPECT_EQ(capture.with_message("holding a direct connection for its session").size(), 2u);
    EXPECT_EQ(capture.with_message("a direct connection isn't expected by any session").size(), 0u);
    // The other one had no registration: it goes with the wait.
    wait.reset();
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto why = co_await conns[1]->closed();
        EXPECT_EQ(why.kind, quic::ConnectionClose::Kind::application) << why.text();
    });
    EXPECT_FALSE(conns[0]->close_record().has_value());
}

TEST_F(DirectFixture, WrongHostCertificateFailsOnTheController) {
    auto wait = DirectHub::begin_direct_wait(hub);
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        Fingerprint someone_else{};
        auto conn = dial_with(*direct_client_config(controller.key, someone_else));
        auto hs = co_await conn->handshake();
        CO_ASSERT(!hs.has_value());
        EXPECT_EQ(hs.error().text(), "the direct peer isn't this session's host");
    });
}

TEST_F(DirectFixture, NinthConcurrentAttemptIsRefused) {
    auto wait = DirectHub::begin_direct_wait(hub);
    // Nobody takes the deliveries: the first fills the channel's slot, the next eight
    // hold the eight handler slots while they wait to deliver.
    auto delivery = hub->register_direct_session(controller.fingerprint);
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        std::vector<std::shared_ptr<quic::Connection>> held;
        for (int i = 0; i < 9; ++i) {
            held.push_back(dial(controller));
            CO_ASSERT(co_await held.back()->handshake());
        }
        co_await sleep_for(50ms);
        auto refused = co_await dial(controller)->handshake();
        CO_ASSERT(!refused.has_value());
        EXPECT_EQ(refused.error().text(), "connection refused");
        // Unregistering ends the waiting handlers ("the session ended").
        hub->unregister_direct_session(controller.fingerprint);
        co_await sleep_for(50ms);
        auto admitted = dial(controller);
        auto ok = co_await admitted->handshake();
        EXPECT_TRUE(ok.has_value());
    });
}

// Anyone who reaches the punched port can start handshakes and never finish them: each
// holds a handler slot only until its deadline.
TEST(DirectHandshakes, StrangersHalfOpenHandshakesLeaveAtTheirDeadline) {
    QuicPair p;
    auto hub = start_direct_endpoint({p.server, p.server->socket(), nullptr},
                                     {kDirectHandlerSlots, kDirectHandlerSlots, 1500ms});
    auto wait = DirectHub::begin_direct_wait(hub);
    auto controller = *generate_direct_cert();
    auto delivery = hub->register_direct_session(controller.fingerprint);
    const auto config = *direct_client_config(controller.key, hub->fingerprint());
    udp::socket mute(p.io, {asio::ip::make_address("127.0.0.1"), 0});
    for (std::size_t i = 0; i < kDirectHandlerSlots; ++i)
        mute.send_to(asio::buffer(testing_support::captured_initial(p.io, config)), p.server_addr());
    p.io.run_for(50ms);
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto dial = [&] { return p.client->connect(p.server_addr(), "tovrick", config); };
        auto first = dial();
        CO_ASSERT(first.has_value());
        auto refused = co_await (*first)->handshake();
        CO_ASSERT(!refused.has_value());
        EXPECT_EQ(refused.error().text(), "connection refused") << "every slot is held";
        Result<void> admitted = fail("not tried");
        // Well before ngtcp2's own ten-second handshake time-out.
        for (int i = 0; i < 50 && !admitted; ++i) {
            co_await sleep_for(100ms);
            auto conn = dial();
            CO_ASSERT(conn.has_value());
            admitted = co_await (*conn)->handshake();
        }
        CO_ASSERT(admitted.has_value());
        auto got = co_await delivery->async_receive(asio::use_awaitable);
        CO_ASSERT(got != nullptr);
        EXPECT_EQ(certificate_fingerprint(got->peer_certificates().at(0)), controller.fingerprint);
    });
}

TEST_F(DirectFixture, RegisteringTwiceKeepsOnlyTheNewerChannel) {
    auto first = hub->register_direct_session(controller.fingerprint);
    auto second = hub->register_direct_session(controller.fingerprint);
    EXPECT_FALSE(first->is_open());
    EXPECT_TRUE(second->is_open());
    EXPECT_EQ(hub->session_for(controller.fingerprint), second);
}

TEST(DirectHubStart, NeedsAQuicControlConnection) {
    EXPECT_EQ(start_direct_endpoint({}), nullptr);
}

}  // namespace
}  // namespace tovrick::link::test
