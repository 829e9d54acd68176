/*
 * Runs a client and a server endpoint against each other over loopback and checks handshakes,
 * refusals, closes, datagrams and idle handling. Both endpoints of a QuicPair share one strand,
 * and a test's coroutine runs on it, so client and server steps interleave only where something is
 * awaited. The server's configuration is set before the client connects, except in the test for
 * its absence. Failures are checked through error texts and close records, and the pair's
 * destructor closes both endpoints and drains the context.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "base/trace_capture.hpp"
#include "link/quic/stream_state.hpp"
#include "quic_fixture.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;

TEST(QuicEndpoint, HandshakeAgreesOnTheApplicationProtocol) {
    QuicPair p;
    p.server->set_server_config(server_config(p.cert.key));
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        EXPECT_EQ(c.client->alpn(), "tovrick/1");
        EXPECT_EQ(c.server->alpn(), "tovrick/1");
        EXPECT_EQ(c.client->phase(), quic::ConnectionPhase::established);
        auto certs = c.client->peer_certificates();
        // The client is never told the server's fingerprint, so a finished handshake does not show
        // which certificate arrived. The size check must end the coroutine, because certs[0] on an
        // empty list is undefined.
        CO_ASSERT((certs.size()) == (1u));
        EXPECT_EQ(certificate_fingerprint(certs[0]), p.cert.fingerprint);
    });
}

TEST(QuicEndpoint, ServerWithAnotherProtocolFailsTheHandshake) {
    QuicPair p;
    // The client still offers tovrick/1, the default of client_config, so the two sides have no
    // protocol in common.
    p.server->set_server_config(server_config(p.cert.key, test_transport(), "other/1"));
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto conn = p.client->connect(p.server_addr(), "tovrick", client_config(any_cert()));
        auto in = co_await p.server->accept();
        // Accepted by hand because accept_one expects the server's handshake to succeed, which
        // would fail this test.
        auto server = in->accept();
        auto hs = co_await (*conn)->handshake();
        EXPECT_FALSE(hs.has_value());
    });
}

TEST(QuicEndpoint, EndpointWithoutServerConfigurationRefuses) {
    QuicPair p;
    // No accept step is needed here: without a configuration the endpoint answers the attempt by
    // itself.
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto conn = p.client->connect(p.server_addr(), "tovrick", client_config(any_cert()));
        auto hs = co_await (*conn)->handshake();
        CO_ASSERT(!(hs.has_value()));
        EXPECT_EQ(hs.error().text(), "connection refused");
        EXPECT_EQ((*conn)->close_record()->code, NGTCP2_CONNECTION_REFUSED);
    });
}

TEST(QuicEndpoint, RefusedIncomingAttemptGetsTheRefusedAnswer) {
    QuicPair p;
    p.server->set_server_config(server_config(p.cert.key));
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto conn = p.client->connect(p.server_addr(), "tovrick", client_config(any_cert()));
        auto in = co_await p.server->accept();
        in->refuse();
        auto hs = co_await (*conn)->handshake();
        CO_ASSERT(!(hs.has_value()));
        EXPECT_EQ(hs.error().text(), "connection refused");
        // A refused attempt must leave no connection behind on the server endpoint.
        EXPECT_EQ(p.server->connection_count(), 0u);
    });
}

// A server that asks every new client to prove its address: the first connection pays a
// Retry, the next one comes with the server's token and does not.
TEST(QuicEndpoint, AReturningClientSkipsTheRetry) {
    QuicPair p;
    auto config = server_config(p.cert.key);
    // A threshold of zero lets a single client set off the Retry.
    config->handshakes.retry_above = 0;
    p.server->set_server_config(config);
    trace::Capture capture(trace::Level::debug);
    // The trace messages are searched again at each call, so the count is current. Rewording that
    // message in the endpoint breaks the first check.
    const auto retries = [&] { return capture.with_message("asked a QUIC client to prove its address").size(); };
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto first = co_await connect_pair(p);
        EXPECT_EQ(retries(), 1u);
        // The token comes with the server's first packets after the handshake, before
        // anything the server writes on a stream.
        auto out = co_await first.server->open_uni();
        CO_ASSERT(out.has_value());
        const std::uint8_t byte = 1;
        CO_ASSERT(co_await out->write_all({&byte, 1}));
        auto in = co_await first.client->accept_uni();
        CO_ASSERT(in.has_value());
        std::uint8_t got = 0;
        CO_ASSERT(co_await in->read_some({&got, 1}));
        // The second attempt has its own endpoint, socket and client configuration, so the count
        // can stay at 1 only if the token is kept outside all three and is honoured from another
        // port.
        auto again = loopback_endpoint(p.io, p.strand);
        auto conn = again->connect(p.server_addr(), "tovrick", client_config(any_cert()));
        CO_ASSERT(conn.has_value());
        auto server = co_await accept_one(*p.server);
        CO_ASSERT(co_await (*conn)->handshake());
        EXPECT_EQ(retries(), 1u);
        // The destructor of QuicPair closes only its own two endpoints, so this third one is
        // closed here.
        again->close();
    });
}

TEST(QuicEndpoint, ApplicationCloseReachesThePeerWithCodeAndReason) {
    QuicPair p;
    p.server->set_server_config(server_config(p.cert.key));
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        c.server->close(7, "maintenance");
        auto why = co_await c.client->closed();
        EXPECT_EQ(why.kind, quic::ConnectionClose::Kind::application);
        EXPECT_EQ(why.code, 7u);
        EXPECT_EQ(why.text(), "application closed (7): maintenance");
        // A call made after the close must fail at once with the recorded reason, here the same
        // text behind a "connection lost: " prefix.
        auto stream = co_await c.client->open_uni();
        CO_ASSERT(!(stream.has_value()));
        EXPECT_EQ(stream.error().text(), "connection lost: application closed (7): maintenance");
        // The two ends record the same close differently: local on the side that called close(),
        // application on the side that received it.
        EXPECT_EQ(c.server->close_record()->kind, quic::ConnectionClose::Kind::local);
    });
}

TEST(QuicEndpoint, DatagramsTravelBothWays) {
    QuicPair p;
    p.server->set_server_config(server_config(p.cert.key));
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        CO_ASSERT(c.client->max_datagram_size().has_value());
        // The upward payload below is 1000 bytes, so a smaller limit would make its send fail.
        EXPECT_GE(*c.client->max_datagram_size(), 1000u);
        auto up = pattern(1000, 1), down = pattern(700, 2);
        CO_ASSERT(c.client->send_datagram(up).has_value());
        CO_ASSERT(c.server->send_datagram(down).has_value());
        auto got_up = co_await c.server->recv_datagram();
        auto got_down = co_await c.client->recv_datagram();
        EXPECT_EQ(got_up.value(), up);
        EXPECT_EQ(got_down.value(), down);

        // One byte over the reported limit must be rejected at the call, not cut short or dropped
        // silently.
        auto too_big = c.client->send_datagram(std::vector<std::uint8_t>(*c.client->max_datagram_size() + 1));
        CO_ASSERT(!(too_big.has_value()));
        EXPECT_EQ(too_big.error().text(), "datagram too large");
    });
}

TEST(QuicEndpoint, DatagramsOffOnOneSideAreReportedDisabled) {
    QuicPair p;
    auto t = test_transport();
    // Only the server turns datagrams off; the client keeps its own default, so its send must fail
    // because of what the peer announced.
    t.max_datagram_frame_size = 0;
    p.server->set_server_config(server_config(p.cert.key, t));
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p);
        auto r = c.client->send_datagram(pattern(10, 3));
        CO_ASSERT(!(r.has_value()));
        EXPECT_EQ(r.error().text(), "datagrams disabled");
    });
}

TEST(QuicEndpoint, DatagramSendBufferDropsTheOldestAndShowsItsRoom) {
    QuicPair p;
    auto t = test_transport();
    // Only the client gets this small buffer, through connect_pair; the server keeps the default
    // transport.
    t.datagram_send_buffer = 3000;
    p.server->set_server_config(server_config(p.cert.key));
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto c = co_await connect_pair(p, t);
        EXPECT_EQ(c.client->datagram_send_room(), 3000u);
        // Queued in one go, before the connection gets to write: only the last three fit.
        for (std::uint8_t i = 0; i < 5; ++i) CO_ASSERT(c.client->send_datagram(std::vector<std::uint8_t>(1000, i)));
        // Five sends of 1000 bytes meet 3000 bytes of room, so datagrams 0 and 1 are dropped and
        // 2, 3 and 4 fill it exactly. The loop above awaits nothing, so no packet can leave in
        // between.
        EXPECT_EQ(c.client->datagram_send_room(), 0u);
        for (std::uint8_t i = 2; i < 5; ++i) {
            auto d = co_await c.server->recv_datagram();
            EXPECT_EQ(d.value().front(), i);
        }
    });
}

TEST(QuicEndpoint, KeepAliveHoldsAnIdleConnectionPastTheIdleTimeOut) {
    QuicPair p;
    auto idle = test_transport();
    idle.idle_timeout = 600ms;
    // Copied before keep_alive is set, so the two client configurations differ in that field
    // alone.
    auto kept = idle;
    kept.keep_alive = 150ms;
    p.server->set_server_config(server_config(p.cert.key, idle));
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto with = co_await connect_pair(p, kept);
        auto without = co_await connect_pair(p, idle);
        // Three times the idle timeout, while the kept connection has a 150 ms interval, a quarter
        // of that timeout.
        co_await sleep_for(1800ms);
        EXPECT_EQ(with.client->phase(), quic::ConnectionPhase::established);
        CO_ASSERT(without.client->close_record().has_value());
        EXPECT_EQ(without.client->close_record()->text(), "timed out");
        // Opening a stream shows that the kept connection is still usable, beyond what its phase
        // reports.
        auto s = co_await with.client->open_uni();
        EXPECT_TRUE(s.has_value());
    });
}

}  // namespace
}  // namespace tovrick::link::test
