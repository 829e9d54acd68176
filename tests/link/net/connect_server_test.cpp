/*
 * Drives connect_server against the fixture's relay, over the WebSocket and, where both transports
 * share a rule, over QUIC too. A call is started, finish waits for its result, and the link or
 * error is checked together with the trust store, which carries a learned certificate from one
 * call to the next. The faults given to start_relay make the server send a chosen hello, send
 * none, or end the control stream early. The timeout test moves a virtual clock by hand.
 */
#include "connect_fixture.hpp"

#include "link/net/quic_race.hpp"
#include "link/net/server_hello.hpp"

namespace tovrick::link::test {
namespace {

proto::ServerRequest register_request() { return proto::server_request::Register{std::nullopt, true, false}; }

constexpr const char* kFirstUse = "first connection to this server, remembering its certificate";

// The frame opens with a four-byte little-endian length, 10, which counts the CBOR body alone:
// 0x87 for an array of seven, five items of one byte, and two one-letter texts of two bytes each,
// so 1 + 5 + 4 = 10.
TEST(ClientHelloBytes, SevenShortItemsThenTheFirstRequestInTheSameBuffer) {
    const ServerConfig cfg{"relay:443", "n", "o", std::nullopt, {ServerTrust::BuiltInRoots{}}};
    const proto::Bytes hello_frame{10, 0, 0, 0, 0x87, 0x0a, 0x00, 0x61, 'n', 0x61, 'o', 0x0a, 0x0a, 0x01};
    EXPECT_EQ(client_hello_bytes(proto::PeerRoleValue::host, cfg, std::nullopt), hello_frame);

    proto::Bytes expected = hello_frame;
    expected[6] = 0x01;  // the controller's role
    // The request follows as a frame of its own; the hello's length stays 10 and doesn't count it.
    proto::encode_server_request_frame(expected, register_request());
    EXPECT_EQ(client_hello_bytes(proto::PeerRoleValue::controller, cfg, register_request()), expected);
}

TEST_F(ConnectServerTest, WssServerTextUsesTheWebSocketOnlyAndRemembersTheCertificateOnFirstUse) {
    trace::Capture capture(trace::Level::info);
    auto& first = finish(start(config(wss_text()), register_request()));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(udp.sockets.load(), 0);
    EXPECT_TRUE(first->relay());
    EXPECT_FALSE(first->endpoint);
    EXPECT_EQ(first->version, 10);
    EXPECT_EQ(first->server, wss_text());
    const auto lines = capture.with_message(kFirstUse);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(*lines[0].field("server"), wss_text());
    EXPECT_EQ(*lines[0].field("fingerprint"), hex_fingerprint(relay_fp));
    EXPECT_EQ(store->learned_server_fingerprint(wss_text()), relay_fp);

    // The registration that left with the hello is answered.
    std::array<std::uint8_t, 4> len{};
    // Stays empty until the read ends, so run_until can tell a read still waiting from one that
    // failed.
    std::optional<bool> read;
    asio::co_spawn(io, [&]() -> awaitable<void> { read = (co_await first->recv.read_exact(len)).has_value(); },
                   asio::detached);
    run_until([&] { return read.has_value(); });
    EXPECT_EQ(read, true);

    // The next call pins what was learned: the same certificate passes, and a learned
    // fingerprint the server does not show refuses it.
    auto& second = finish(start(config(wss_text())));
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(capture.with_message(kFirstUse).size(), 1u);

    Fingerprint other = relay_fp;
    // Only one bit in byte 31 differs, so a comparison that stopped short of it would still accept
    // the certificate.
    other[31] ^= 1;
    store->remember_server_fingerprint(wss_text(), other);
    auto call = start(config(wss_text()));
    auto& third = finish(call);
    ASSERT_FALSE(third);
    EXPECT_TRUE(call->mismatch->mismatch());
    EXPECT_EQ(connect_failure_error(third.error(), *call->mismatch).kind, ControllerErrorKind::CertMismatch);
    // The refused call leaves the stored fingerprint alone; had it learned the certificate shown,
    // the next try would accept it.
    EXPECT_EQ(store->learned_server_fingerprint(wss_text()), other);
}

// A client that reconnects awaits each call directly.
TEST_F(ConnectServerTest, CallsAwaitedDirectlyWithArgumentsMadeOnTheSpot) {
    int connected = 0;
    bool done = false;
    asio::co_spawn(io, [&]() -> awaitable<void> {
        for (int i = 0; i < 3; ++i) {
            // The call is a local of this coroutine, so it outlives the co_await below. A failed
            // attempt only moves on to the next round and shows up as a count below 3.
            ConnectCall call{proto::PeerRoleValue::host, config(wss_text()), std::make_shared<CertObservation>(),
                             std::nullopt, ConnectOptions{clock, &udp, TrustAnchors::built_in()}};
            auto link = co_await connect_server(call);
            if (!link) continue;
            ++connected;
            link->close(0, "again");
        }
        done = true;
    }, asio::detached);
    run_until([&] { return done; }, 20000ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(connected, 3);
}

// Each body is a CBOR array read by position: 0 is the server's version, 1 is value_a, 2 the
// lowest version it accepts, 3 is value_b. Later items may be missing, and null counts as not
// given. The client speaks 10, so [11, null, 9] settles on 10, while [9] and [12, null, 11] leave
// no common version.
TEST_F(ConnectServerTest, ServerHelloVersionsAndShapes) {
    struct Case {
        const char* name;
        proto::Bytes body;
        std::optional<std::uint16_t> incompatible;  // the server version in the error
        std::string error_part;                     // for other failures
        std::optional<std::uint64_t> value_a;
        std::uint64_t value_b = 0;
    };
    // The second body reads [10, 7, null, 9, 'x', []], and its last two items are ignored. The
    // third gives no length up front (0x9f) and ends at the break byte 0xff.
    const Case cases[] = {
        {"11 down to 9", {0x83, 0x0b, 0xf6, 0x09}, std::nullopt, "", std::nullopt, 0},
        {"extras after index 3", {0x86, 0x0a, 0x07, 0xf6, 0x09, 0x61, 'x', 0x80}, std::nullopt, "", 7, 9},
        {"indefinite array", {0x9f, 0x0a, 0xf6, 0xf6, 0x05, 0xff}, std::nullopt, "", std::nullopt, 5},
        {"9", {0x81, 0x09}, 9, "", std::nullopt, 0},
        {"12 down to 11", {0x83, 0x0c, 0xf6, 0x0b}, 12, "", std::nullopt, 0},
        {"empty array", {0x80}, std::nullopt, "ServerHello::version", std::nullopt, 0},
        {"empty frame", {}, std::nullopt, "end of input", std::nullopt, 0},
    };
    for (const bool quic : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (quic ? " over QUIC" : " over WSS"));
        // A new store for each round, so a fingerprint learned earlier can't satisfy or upset the
        // checks below.
        store = std::make_shared<MemoryTrustStore>();
        relay::ServerFaults faults;
        faults.hello_body = c.body;
        start_relay(faults);
        const std::string server = quic ? quic_text() : wss_text();
        auto call = start(config(server));
        auto& r = finish(call);
        const bool accepted = !c.incompatible && c.error_part.empty();
        ASSERT_EQ(r.has_value(), accepted) << (r ? "" : r.error().text());
        if (accepted) {
            EXPECT_EQ(r->version, 10);
            EXPECT_EQ(r->hello_value_a, c.value_a);
            EXPECT_EQ(r->hello_value_b, c.value_b);
        } else if (c.incompatible) {
            const ControllerError e = connect_failure_error(r.error(), *call->mismatch);
            EXPECT_EQ(e.kind, ControllerErrorKind::Incompatible);
            EXPECT_EQ(r.error().text(),
                      "protocol version mismatch (server " + std::to_string(*c.incompatible) + ", client 10)");
            // First use came before the version check.
            EXPECT_EQ(store->learned_server_fingerprint(server), relay_fp);
        } else {
            EXPECT_EQ(r.error().error.sentence(), "unexpected answer from the server");
            EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
            // A hello that can't be decoded teaches nothing: the certificate is remembered after a
            // readable hello, but before its version is judged.
            EXPECT_EQ(store->learned_server_fingerprint(server), std::nullopt);
        }
    }
}

TEST_F(ConnectServerTest, SilentServerTimesOutTheHandshakeAfterEightSeconds) {
    relay::ServerFaults faults;
    faults.silent_after_client_hello = true;
    start_relay(faults);
    for (const std::string& server : {wss_text(), quic_text()}) {
        SCOPED_TRACE(server);
        // Taken before the call, as one relay serves both rounds and its count carries over.
        const std::size_t hellos = relay->hellos_read();
        auto call = start(config(server));
        // Virtual time stands still until the hello is written and its wait begun.
        run_until([&] { return relay->hellos_read() > hellos; }, 20000ms);
        ASSERT_GT(relay->hellos_read(), hellos);
        settle();
        // 7900 + 100 = 8000 ms: the call is still pending just short of the limit and over once it
        // is reached.
        advance(7900ms);
        EXPECT_FALSE(call->result.has_value());
        advance(100ms);
        auto& r = finish(call);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "server handshake timed out");
        EXPECT_EQ(store->learned_server_fingerprint(server), std::nullopt);
    }
}

TEST_F(ConnectServerTest, ServerEndingTheControlStreamBeforeItsHelloEndsTheHandshake) {
    relay::ServerFaults faults;
    faults.end_control_after_client_hello = true;
    start_relay(faults);
    for (const std::string& server : {wss_text(), quic_text()}) {
        SCOPED_TRACE(server);
        // No time is advanced: the end of the stream itself finishes the call, with an error of
        // its own instead of the timeout's.
        auto& r = finish(start(config(server)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "the server closed the connection during the handshake");
    }
}

}  // namespace
}  // namespace tovrick::link::test
