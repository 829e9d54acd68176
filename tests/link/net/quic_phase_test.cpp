/*
 * Tests how a call chooses between QUIC and the WSS fallback, and how addresses race within the
 * QUIC phase. The fixture adds two servers that never connect, one silent and one refusing, so a
 * call meets either a deadline or an immediate error. The outcome is read from the link, the
 * captured fallback warning and the number of UDP sockets opened. Deadlines count from the start
 * of the attempt, so the deadline tests wait for the first socket before they advance the clock.
 */
#include "connect_fixture.hpp"

#include "link/net/quic_race.hpp"

namespace tovrick::link::test {
namespace {

constexpr const char* kFallbackWarning = "QUIC unavailable, falling back to WSS over TCP/TLS";

class QuicPhaseTest : public ConnectServerTest {
protected:
    // The socket is bound to a port the system picked and is never read, so datagrams arrive there
    // without an answer.
    std::string silent_text() const { return "127.0.0.1:" + std::to_string(silent.local_endpoint().port()); }
    std::string refusing_text() const { return "127.0.0.1:" + std::to_string(refusing->local_endpoint().port()); }
    // The refusing endpoint runs on the base fixture's io, so it is closed before the base tears
    // down.
    void TearDown() override {
        refusing->close();
        ConnectServerTest::TearDown();
    }

    // Takes UDP and never answers.
    udp::socket silent{io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    // A QUIC endpoint without a server configuration turns every client away.
    std::shared_ptr<quic::Endpoint> refusing = loopback_endpoint(io);
};

TEST_F(QuicPhaseTest, SilentServerFallsBackAfterThreeSecondsAndRemembersTheFallbacksCertificate) {
    trace::Capture capture(trace::Level::info);
    auto call = start(config(silent_text(), relay_text()));
    run_until([&] { return udp.sockets > 0; });  // the attempt (and the deadline) began
    // With a fallback configured QUIC gets 3 s: no warning at 2900 ms, exactly one at 2900 + 100.
    advance(2900ms);
    EXPECT_TRUE(capture.with_message(kFallbackWarning).empty());
    advance(100ms);
    const auto warnings = capture.with_message(kFallbackWarning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(*warnings[0].field("server"), silent_text());
    EXPECT_EQ(*warnings[0].field("fallback"), relay_text());
    EXPECT_EQ(*warnings[0].field("error"), "timed out connecting to " + silent_text());

    auto& r = finish(call);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->relay());
    EXPECT_EQ(r->server, relay_text());
    EXPECT_EQ(capture.with_message("connected via WSS TCP/TLS fallback").size(), 1u);
    // Learned for the server that showed it, so the main server is still unknown.
    EXPECT_EQ(store->learned_server_fingerprint(relay_text()), relay_fp);
    EXPECT_EQ(store->learned_server_fingerprint(silent_text()), std::nullopt);
}

TEST_F(QuicPhaseTest, SilentServerWithoutFallbackTimesOutAfterEightSeconds) {
    auto call = start(config(silent_text()));
    run_until([&] { return udp.sockets > 0; });
    // This is well past the 3 s that apply with a fallback, yet the call still waits; without one
    // the limit is 7900 + 100 = 8000 ms.
    advance(7900ms);
    EXPECT_FALSE(call->result.has_value());
    advance(100ms);
    auto& r = finish(call);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "timed out connecting to " + silent_text());
    EXPECT_EQ(connect_failure_error(r.error(), *call->mismatch).text(),
              "can't connect to the server: timed out connecting to " + silent_text());
}

TEST_F(QuicPhaseTest, RefusingServerFailsAtOnceAndTheFallbackStartsAtOnce) {
    // Virtual time never moves: neither the call nor the fallback waits for a deadline.
    auto alone = start(config(refusing_text()));
    auto& failed = finish(alone);
    ASSERT_FALSE(failed);
    // sentence() leaves out the cause that text() adds, so this check doesn't depend on the reason
    // the endpoint gave.
    EXPECT_EQ(failed.error().error.sentence(), "can't connect to " + refusing_text());

    auto& fell_back = finish(start(config(refusing_text(), wss_text())));
    ASSERT_TRUE(fell_back) << fell_back.error().text();
    EXPECT_TRUE(fell_back->relay());
    EXPECT_EQ(fell_back->server, wss_text());
}

TEST_F(QuicPhaseTest, BothFailingNamesTheQuicErrorAndTheFallback) {
    relay->stop();
    const std::string gone = relay_text();
    auto& r = finish(start(config(refusing_text(), gone)));
    ASSERT_FALSE(r);
    // The first 14 characters reach just into the QUIC error, which starts with the word can't;
    // the message puts that error in brackets, ahead of the fallback's address and error.
    EXPECT_EQ(r.error().error.sentence().substr(0, 14), "both QUIC (can");
    EXPECT_NE(r.error().text().find(") and WSS fallback (" + gone + ") failed: "), std::string::npos)
        << r.error().text();
}

TEST_F(QuicPhaseTest, QuicWinsAgainstTheRelayAndKeepsItsEndpointForTheDirectPath) {
    trace::Capture capture(trace::Level::info);
    auto& r = finish(start(config(quic_text(), wss_text()), proto::server_request::Register{std::nullopt, true, false}));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->relay());
    // Unlike a relayed link, a link over QUIC keeps its endpoint and punch, and direct_source
    // names the same server connection the link uses.
    EXPECT_TRUE(r->endpoint && r->punch);
    EXPECT_EQ(r->direct_source().server, r->connection.quic());
    EXPECT_EQ(r->version, 10);
    EXPECT_EQ(store->learned_server_fingerprint(quic_text()), relay_fp);
    EXPECT_TRUE(capture.with_message(kFallbackWarning).empty());
    EXPECT_EQ(udp.sockets.load(), 1);

    // The registration that left with the hello is answered on the control stream.
    std::array<std::uint8_t, 4> len{};
    std::optional<bool> read;
    // The read runs on the endpoint's own executor, not on io as with the WebSocket link.
    asio::co_spawn(
        r->endpoint->executor(), [&]() -> awaitable<void> { read = (co_await r->recv.read_exact(len)).has_value(); },
        asio::detached);
    run_until([&] { return read.has_value(); });
    EXPECT_EQ(read, true);
}

TEST_F(QuicPhaseTest, PinMismatchOnQuicMakesNoFallbackAttempt) {
    trace::Capture capture(trace::Level::info);
    auto cfg = config(quic_text(), wss_text());
    Fingerprint other = relay_fp;
    other[0] ^= 1;
    // A certificate that doesn't match ends the call even with a fallback configured; trying the
    // other server could turn the mismatch into a success.
    cfg->trust = {ServerTrust::PinnedFingerprint{other}};
    auto call = start(cfg);
    auto& r = finish(call);
    ASSERT_FALSE(r);
    EXPECT_TRUE(call->mismatch->mismatch());
    EXPECT_TRUE(capture.with_message(kFallbackWarning).empty());
    EXPECT_EQ(connect_failure_error(r.error(), *call->mismatch).text(),
              "the server certificate doesn't match the pinned fingerprint");
}

TEST_F(QuicPhaseTest, TheNextAddressStartsAfterTheStaggerAndWins) {
    std::optional<Result<QuicAttempt>> result;
    QuicRaceTarget target{"tovrick", "test", ServerCertMode::no_pin(), std::make_shared<CertObservation>()};
    target.udp = &udp;
    // The scripted draw of 0 takes chance out of the race, so the times below are the same on each
    // run.
    ScriptedRandom random(std::vector<std::uint64_t>{0});
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            auto op = race_quic_addrs(io.get_executor(), *clock, random,
                                      {silent.local_endpoint(), relay->quic_endpoint()}, 3s, target);
            result.emplace(co_await std::move(op));
        },
        asio::detached);
    // The predicate is never true, so this runs the loop for 300 ms of real time while the virtual
    // clock stands still. That is longer than the stagger, yet the second address must not start.
    run_until([] { return false; }, 300ms);
    EXPECT_EQ(udp.sockets.load(), 1);
    EXPECT_FALSE(result.has_value());
    // Now the stagger passes on the virtual clock: the relay's address gets the second socket and
    // wins while the silent one is still within its 3 s.
    advance(250ms);
    run_until([&] { return result.has_value(); });
    ASSERT_TRUE(result && *result) << (result ? result->error().text() : "no result");
    EXPECT_EQ(udp.sockets.load(), 2);
    EXPECT_EQ((*result)->fingerprint, relay_fp);
    (*result)->endpoint->close();
}

}  // namespace
}  // namespace tovrick::link::test
