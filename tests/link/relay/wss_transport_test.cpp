/*
 * Runs the WebSocket relay transport end to end over TLS on loopback, with client, listener and
 * test sharing one thread and one io_context. Nothing progresses unless the test drives that
 * context, which await and run_until do with a limit of about five seconds. The listener uses a
 * fresh self-signed identity whose fingerprint serves as the pin. Relays from both ends are kept
 * in lists so that teardown can close them before the context goes away. The cases cover carrying
 * data, pin checks, refused names and racing several addresses.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "link/relay/wss_transport.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The values wrap at 256, for example index 8 gives 255 and index 9 gives 30, so bytes that are
// shifted or lost show in a comparison.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return b;
}

// A real TLS WebSocket listener on loopback and clients connecting to it.
class WssTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto identity = make_self_signed_identity("tovrick");
        ASSERT_TRUE(identity) << identity.error().text();
        fingerprint = *pem_fingerprint(identity->certificate);
        // Port 0 lets the system choose a free port, so runs side by side do not collide. The port
        // is read back from the listener afterwards.
        auto l = WssListener::start(ctx.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, *identity, clock,
                                    [this](std::shared_ptr<RelayConnection> c, tcp::endpoint) {
                                        accepted.push_back(std::move(c));
                                    });
        ASSERT_TRUE(l) << l.error().text();
        listener = *l;
    }
    // Relays are closed before the listener stops, and the context then runs a little longer so
    // that the coroutines woken by this can finish while the fixture still exists.
    void TearDown() override {
        for (auto& c : accepted) c->close_relay({std::nullopt, "test over"});
        for (auto& c : clients) c->close_relay({std::nullopt, "test over"});
        listener->stop();
        ctx.run_for(200ms);
    }

    // Runs a coroutine to its end from ordinary test code by turning the context itself, which
    // also moves the server side along. It is called from the test body, not from inside a
    // coroutine. The 10 ms slices let the 5 s limit be checked even when no handler is ready.
    template <class T>
    T await(asio::awaitable<T> task) {
        std::optional<T> out;
        asio::co_spawn(ctx, store(std::move(task), &out), asio::detached);
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!out && std::chrono::steady_clock::now() < until) ctx.run_one_for(10ms);
        if (!out) ADD_FAILURE() << "timed out";
        return std::move(*out);
    }
    // A detached coroutine drops its return value, so this one stores it where the test can see
    // it. The optional behind out has to live until the task ends, and T needs no default
    // constructor.
    template <class T>
    static asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>* out) {
        T v = co_await std::move(task);
        out->emplace(std::move(v));
    }
    // Gives up silently after 500 rounds of 10 ms, about 5 s, so the caller has to check the
    // condition again afterwards.
    void run_until(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) ctx.run_for(10ms);
    }

    // Without a pin any certificate is accepted. All targets of a test share one observation,
    // which is where a mismatch can be read after the attempt.
    WssTarget target(std::optional<Fingerprint> pin) {
        return {"tovrick", "127.0.0.1:" + std::to_string(port()), pin ? ServerCertMode::pinned(*pin) : ServerCertMode::no_pin(), observation,
                clock};
    }
    std::uint16_t port() const { return listener->local_endpoint().port(); }
    tcp::endpoint server() const { return {asio::ip::make_address("127.0.0.1"), port()}; }

    // A successful relay is remembered for teardown. Tests that call connect_wss or race_wss_addrs
    // directly and succeed have to add theirs themselves.
    Result<WssConnection> connect(std::optional<Fingerprint> pin) {
        auto r = await(connect_wss(ctx.get_executor(), server(), target(pin)));
        if (r) clients.push_back(r->relay);
        return r;
    }

    // Declared first and so destroyed last: the listener and the relays below work on this
    // context's executor.
    asio::io_context ctx;
    std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    std::shared_ptr<CertObservation> observation = std::make_shared<CertObservation>();
    std::shared_ptr<WssListener> listener;
    std::vector<std::shared_ptr<RelayConnection>> accepted;
    std::vector<std::shared_ptr<RelayConnection>> clients;
    Fingerprint fingerprint{};
};

TEST_F(WssTest, PinnedConnectionCarriesStreamsDatagramsAndClose) {
    auto conn = connect(fingerprint);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(conn->fingerprint, fingerprint);
    // The client's connect may return before the listener has run its callback, so the server side
    // is waited for separately.
    run_until([&] { return !accepted.empty(); });
    ASSERT_EQ(accepted.size(), 1u);
    auto client = conn->relay;
    auto server_side = accepted[0];

    // Both ends have the first stream without opening it. What one end writes to its sending half
    // (first) arrives at the other end's receiving half (second).
    auto client_first = client->take_first_stream();
    auto server_first = server_side->take_first_stream();
    ASSERT_TRUE(await(client_first->first.write_all(Bytes{'h', 'i'})));
    std::array<std::uint8_t, 2> hi{};
    ASSERT_TRUE(await(server_first->second.read_exact(hi)));
    EXPECT_EQ(hi, (std::array<std::uint8_t, 2>{'h', 'i'}));

    // A stream from the server end, large enough to be cut into several frames.
    auto opened = await(server_side->open_stream(1));
    ASSERT_TRUE(opened);
    const Bytes big = pattern(150000);
    ASSERT_TRUE(await(opened->write_chunks(big)));
    opened->finish();
    auto in = await(client->accept_stream());
    ASSERT_TRUE(in);
    Bytes got(big.size());
    ASSERT_TRUE(await(in->read_exact(got)));
    EXPECT_EQ(got, big);
    // The exact read took all 150000 bytes, so asking for one more and getting 0 shows that the
    // finish arrived and nothing follows the data.
    std::array<std::uint8_t, 1> more{};
    EXPECT_EQ(*await(in->read_some(more)), 0u);

    ASSERT_TRUE(client->send_datagram(pattern(1000)));
    auto d = await(server_side->recv_datagram());
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, pattern(1000));

    client->close_connection(3, "bye");
    EXPECT_EQ(await(server_side->connection_closed()), (RelayClose{3u, "bye"}));
}

TEST_F(WssTest, AnotherCertificateThanThePinFailsTheHandshake) {
    Fingerprint wrong = fingerprint;
    // One flipped bit is enough: the whole fingerprint has to match.
    wrong[0] ^= 1;
    auto conn = connect(wrong);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().text(), "TLS handshake with 127.0.0.1:" + std::to_string(port()) +
                                       " failed: server certificate fingerprint mismatch");
    // The mismatch is also recorded apart from the error text, so a caller can recognise it
    // without parsing the sentence.
    EXPECT_TRUE(observation->mismatch());
}

TEST_F(WssTest, FirstUseLearnsTheFingerprint) {
    auto conn = connect(std::nullopt);
    ASSERT_TRUE(conn) << conn.error().text();
    // With no pin the connection still reports the certificate it saw, which a caller can use as
    // the pin next time.
    EXPECT_EQ(conn->fingerprint, fingerprint);
    EXPECT_FALSE(observation->mismatch());
}

TEST_F(WssTest, InvalidServerNameIsRefusedBeforeConnecting) {
    auto t = target(std::nullopt);
    t.tls_name = "bad name!";
    // Calls connect_wss directly because the target is altered. The refusal names the bad server
    // name and has no TCP or TLS step in front of it.
    auto r = await(connect_wss(ctx.get_executor(), server(), t));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid TLS server name: bad name!");
}

// The system hands out a free port, and the acceptor is gone when the function returns, so nothing
// listens there and a connect is refused at once.
tcp::endpoint closed_port() {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint();  // closed again when `a` goes
}

TEST_F(WssTest, RaceMovesOnAtOnceAfterARefusal) {
    const auto refused = closed_port();
    // The limit for the race is 8 s but await gives up after 5 s, so this passes only if the
    // refusal starts the next address early.
    auto r = await(race_wss_addrs(ctx.get_executor(), {refused, server()}, 8s, target(fingerprint)));
    ASSERT_TRUE(r) << r.error().text();
    clients.push_back(r->relay);
}

TEST_F(WssTest, RaceReportsTheLastFailure) {
    const auto a = closed_port();
    auto r = await(race_wss_addrs(ctx.get_executor(), {a}, 8s, target(fingerprint)));
    ASSERT_FALSE(r);
    // Only the beginning is compared, because the rest is the system's own wording for the
    // refusal.
    EXPECT_TRUE(r.error().text().starts_with("TCP connect to " + endpoint_text(a) + " failed: ")) << r.error().text();
}

// An empty address list is not an immediate failure: the race waits out its limit. The manual
// clock makes those 8 s pass at once.
TEST_F(WssTest, RaceWithoutAddressesTimesOut) {
    auto manual = std::make_shared<ManualClock>();
    auto t = target(fingerprint);
    t.clock = manual;
    std::optional<Result<WssConnection>> out;
    asio::co_spawn(ctx, store(race_wss_addrs(ctx.get_executor(), {}, 8s, t), &out), asio::detached);
    // The race has to reach its wait before the clock moves, or its 8 s would be counted from the
    // later time and the single advance would not end it.
    ctx.poll();
    EXPECT_FALSE(out);
    manual->advance(8s);
    run_until([&] { return out.has_value(); });
    ASSERT_TRUE(out && !*out);
    // No address was tried, so the endpoint in this text comes from the target's own label.
    EXPECT_EQ(out->error().text(), "timed out connecting via WSS to 127.0.0.1:" + std::to_string(port()));
}

}  // namespace
}  // namespace tovrick::link
