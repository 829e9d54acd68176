// What a stranger may not do to a real relay server, over either transport.

#include "relay_fixture.hpp"
#include "base/trace_capture.hpp"
#include "../support/captured_initial.hpp"

namespace tovrick::relay {
namespace {

using namespace testing;

// These are wire values of the error in a `ConnectResult`, and the tests compare them with what
// `error_of` returns.
constexpr std::uint64_t kRateLimited = 1;
constexpr std::uint64_t kBusy = 2;
constexpr std::uint64_t kNotFound = 0;

// A result without an error gives 99, which equals none of the three constants above. An
// unexpected grant therefore fails a comparison with `kBusy`, `kNotFound` or `kRateLimited`
// instead of passing by accident.
std::uint64_t error_of(const msg::ConnectResult& r) { return r.error ? r.error->wire() : 99; }

// Deadlines and expiries short enough to watch, checked often.
ServerLimits quick_limits() {
    // Limits not set here keep their defaults. The 50ms sweep is a quarter of the shortest limit
    // below, the 200ms grace, so a test that waits for an expiry sees it soon after it falls due.
    ServerLimits l;
    l.hello_deadline = 300ms;
    l.request_deadline = 300ms;
    l.pending_session_ttl = 400ms;
    l.session_end_grace = 200ms;
    l.sweep_interval = 50ms;
    return l;
}

using StrangerTest = RelayServerTest;

// One victim registers per transport, then strangers try for its code in five ways. The cases
// share the server and the victim, so each starts from the state the one before it left.
TEST_F(StrangerTest, CannotTakeARegisteredCode) {
    for (const Transport t : {Transport::wss, Transport::quic}) {
        SCOPED_TRACE(name_of(t));
        restart({});
        auto victim = connect(t);
        Secret secret{};
        const std::uint32_t code = register_host(*victim, std::nullopt, &secret);
        Secret wrong = secret;
        // Flipping the lowest bit of byte 15 makes a secret that differs from the real one in a
        // single bit, so a comparison that skipped that byte would be caught.
        wrong.bytes()[15] ^= 1;

        struct Case {
            const char* what;
            // Runs before the stranger connects, which lets a case change the server's or the
            // victim's state first.
            std::function<void()> before;
            SavedCode saved;
        };
        // The order matters: the wrong secret case needs the victim still connected, while the
        // fourth case closes it and the fifth replaces the server.
        const Case cases[] = {
            {"without a saved code", [] {}, std::nullopt},
            {"with a wrong secret", [] {}, std::pair{code, wrong}},
            {"with an empty secret", [] {}, std::pair{code, Secret{}}},
            {"after the host left", [&] { victim->conn->close(0, "bye"); ctx.run_for(100ms); }, std::pair{code, wrong}},
            {"after a server restart", [&] { restart({}); }, std::pair{code, wrong}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            c.before();
            auto stranger = connect(t);
            // Hello and registration go out together, so two frames come back: the first is read
            // and dropped, the second is the `Registered` checked below. The stranger is not
            // turned away, it gets a code other than the victim's.
            send(*stranger, concat(hello(PeerRoleValue::host, "stranger"), register_request(c.saved)));
            (void)next(*stranger);
            EXPECT_NE(next(*stranger).as<msg::Registered>().code, code);
            // `what` is a `const char*`, so it is wrapped in a `string_view` to compare the text
            // and not the addresses.
            if (std::string_view(c.what) == "with a wrong secret") {
                // The code still leads to the victim, and the stranger hears nothing of it.
                auto tech = greeted_controller();
                EXPECT_TRUE(ask(*tech, 1, code).grant);
                EXPECT_EQ(next(*victim).variant, 3u) << "Incoming reaches the victim";
            }
            if (std::string_view(c.what) == "after the host left") {
                // The stranger has just failed with the wrong secret, and the real secret must
                // still win the code back afterwards. The host then leaves again, and the 100ms
                // gives the server time to notice before the next case.
                auto back = connect(t);
                EXPECT_EQ(register_host(*back, std::pair{code, secret}), code) << "the host itself still can";
                back->conn->close(0, "bye");
                ctx.run_for(100ms);
            }
        }
    }
}

// Three things are checked in turn: a stranger's share of a host's slots is capped, slots of
// unanswered sessions come back, and so does the slot of a session the host ended.
TEST_F(StrangerTest, CannotFillAHostsSlots) {
    restart({}, quick_limits());
    auto host = connect(Transport::quic);
    const std::uint32_t code = register_host(*host);
    auto stranger = greeted_controller(Transport::quic);
    int granted = 0;
    // Eight asks on one connection give two grants and six busy answers. None of the granted
    // sessions is answered by the host, which is what lets them expire further down.
    for (std::uint32_t i = 1; i <= 8; ++i) {
        const auto r = ask(*stranger, i, code);
        if (r.grant) ++granted;
        else EXPECT_EQ(error_of(r), kBusy);
    }
    EXPECT_EQ(granted, 2) << "one connection holds at most two of a host's slots";

    auto tech = greeted_controller();
    // This grant shows that the stranger's two sessions did not use up the host's slots for other
    // connections.
    const auto mine = ask(*tech, 1, code);
    ASSERT_TRUE(mine.grant);
    // The host answers the technician and then ends that session by closing its stream.
    auto out = await(host->conn->open_stream(10));
    // The lane header carries the session id, which ties this stream to the technician's grant.
    ASSERT_TRUE(await(out->write_all(lane_header(mine.grant->session_id, 0))));
    // Waiting for the stream on the technician's side proves the session was answered before
    // `finish` ends it.
    auto in = await(tech->conn->accept_stream());
    ASSERT_TRUE(in);
    out->finish();
    // Unanswered sessions expire: the stranger gets a slot again.
    EXPECT_TRUE(eventually([&] { return ask(*stranger, 20, code).grant.has_value(); }));
    // The technician's second session is answered and kept open, so it holds its slot
    // however slow the machine; a third fits only once the ended session let go of its own.
    const auto second = ask(*tech, 2, code);
    ASSERT_TRUE(second.grant);
    auto held = await(host->conn->open_stream(10));
    ASSERT_TRUE(await(held->write_all(lane_header(second.grant->session_id, 0))));
    // Ids 1 and 2 are taken on this connection, so retries start at 3, and each try takes a fresh
    // id because `eventually` may ask several times.
    std::uint32_t next_id = 3;
    EXPECT_TRUE(eventually([&] { return ask(*tech, next_id++, code).grant.has_value(); }))
        << "the session the host ended holds no slot";
}

// Two connections scan in turn under a burst of 5 each and 8 for the address. After four rounds
// each has asked 4 times, 8 in all, so the address runs dry before either connection does. The
// other 12 asks must be rate limited.
TEST_F(StrangerTest, CannotScanCodesFasterThanTheLimit) {
    ServerLimits limits;
    limits.connect_per_connection = {0.01, 5};
    limits.connect_per_address = {0.01, 8};
    limits.register_per_connection = {0.01, 2};
    restart({}, limits);
    // The server is not restarted between transports, so the QUIC round starts with the address's
    // burst already spent and must get no lookups answered.
    for (const Transport t : {Transport::wss, Transport::quic}) {
        SCOPED_TRACE(name_of(t));
        auto scanner = greeted_controller(t);
        auto another = greeted_controller(t);
        int answered = 0;
        for (std::uint32_t i = 0; i < 10; ++i) {
            // The two scanners use separate code ranges, so no code is asked for twice within a
            // transport. No host is registered, so an ask that passes the limits comes back as not
            // found.
            const auto a = ask(*scanner, i, 100'000'000 + i);
            const auto b = ask(*another, i, 200'000'000 + i);
            for (const auto& r : {a, b}) {
                if (error_of(r) == kNotFound) ++answered;
                else EXPECT_EQ(error_of(r), kRateLimited);
            }
        }
        // The first transport's scan spent the address's whole burst.
        EXPECT_EQ(answered, t == Transport::wss ? 8 : 0);

        auto host = connect(t);
        // One hello is followed by three registrations. The burst is 2, so the third closes the
        // connection.
        send(*host, concat(concat(hello(PeerRoleValue::host, "h"), register_request()), concat(register_request(), register_request())));
        EXPECT_EQ(await(host->conn->closed()).reason, "too many registrations");
    }
}

TEST_F(StrangerTest, SlowOrBrokenControlStreamsAreCut) {
    restart({}, quick_limits());
    for (const Transport t : {Transport::wss, Transport::quic}) {
        SCOPED_TRACE(name_of(t));
        // This client opens its control stream and sends nothing, so the 300ms hello deadline ends
        // it.
        auto silent = connect(t);
        EXPECT_EQ(await(silent->conn->closed()), (link::RelayClose{1u, "no hello in time"}));

        struct Case {
            const char* what;
            // Raw bytes sent after a successful registration, where the server expects its next
            // control frame. Empty means nothing is sent.
            Bytes after_register;
            bool finish;
            const char* reason;
        };
        // The lone byte starts a frame that never completes, so the request deadline cuts it. The
        // four bytes are refused for the length they announce, with no body sent.
        const Case cases[] = {
            {"a trickled request", Bytes{5}, false, "request too slow"},
            {"an oversized frame", Bytes{0x00, 0x00, 0x10, 0x00}, false, "control frame too long"},
            {"a finished control stream", {}, true, "control stream ended"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            auto host = connect(t);
            const std::uint32_t code = register_host(*host);
            if (!c.after_register.empty()) send(*host, c.after_register);
            if (c.finish) host->out->finish();
            EXPECT_EQ(await(host->conn->closed()), (link::RelayClose{1u, c.reason}));
            auto tech = greeted_controller();
            // By now the host's connection is closed, so a lookup of its code must find nothing.
            EXPECT_EQ(error_of(ask(*tech, 1, code)), kNotFound) << "the code went with the connection";
        }
    }
}

// The limit of 3 is filled by a mix of WebSocket and QUIC connections, and a fourth is refused
// over either one, so both transports count towards the same total.
TEST_F(StrangerTest, CannotOpenManyConnectionsFromOneAddress) {
    ServerLimits limits;
    limits.max_connections_per_address = 3;
    restart({}, limits);
    for (int i = 0; i < 3; ++i) (void)greeted_controller(i % 2 ? Transport::quic : Transport::wss);
    for (const Transport t : {Transport::wss, Transport::quic}) {
        SCOPED_TRACE(name_of(t));
        std::shared_ptr<Client> extra;
        try {
            extra = connect(t);
        } catch (const std::runtime_error&) {
            // A refusal may arrive while `connect` is still setting up, in which case it throws
            // and there is no close reason left to check.
            continue;  // closed before its control stream stood
        }
        EXPECT_EQ(await(extra->conn->closed()), (link::RelayClose{1u, "too many connections from this address"}));
    }
    clients.back()->end();
    clients.pop_back();
    clients.front()->end();
    // Ending a client makes room only once the server notices, so each try opens a new connection.
    // Getting a frame back after hello is the proof of admission, since a refused connection may
    // still open.
    EXPECT_TRUE(eventually([&] {
        auto again = connect();
        send(*again, hello(PeerRoleValue::controller, "c"));
        auto body = await(read_frame_body(*again->in));
        return body.has_value();
    }));
}

// A client's first handshake packet towards this server, never to be answered.
Bytes relay_initial(asio::io_context& ctx, const link::Fingerprint& fingerprint) {
    // The client is set up with the server's own ALPN and pinned to its fingerprint, so the
    // captured packet is a genuine opening and not junk the server could drop on sight.
    auto tls = link::quic::ClientTls::create(
        link::kServerAlpn, std::make_shared<link::PinnedVerifier>(std::make_shared<link::CertObservation>(), fingerprint));
    return testing_support::captured_initial(
        ctx, std::make_shared<link::quic::ClientConfig>(link::quic::ClientConfig{*tls, link::server_link_transport()}));
}

// Initials from a socket that never answers.
struct MuteClient {
    // Bound to loopback with port 0, so the system picks a free port. Replies queue on this socket
    // until a test drains them with `take_retries`.
    asio::ip::udp::socket socket;
    explicit MuteClient(asio::io_context& ctx) : socket(ctx, {asio::ip::make_address("127.0.0.1"), 0}) {}
    void send(const Bytes& packet, const asio::ip::udp::endpoint& to, int times = 1) {
        for (int i = 0; i < times; ++i) socket.send_to(asio::buffer(packet), to);
    }
};

// With limits of {2, 2, 3s}, the two mute handshakes fill all the room there is. An honest client
// can prove its address through Retry and is still refused until the 3s hold runs out.
TEST_F(StrangerTest, CannotHoldHalfOpenQuicHandshakes) {
    ServerLimits limits;
    // Held long enough that a loaded machine still tries the honest client inside the hold.
    limits.quic_handshakes = {2, 2, 3s};
    restart({}, limits);
    // Two handshakes the server must carry, and an honest client that answers the Retry
    // but finds no room.
    MuteClient mute(ctx);
    for (int i = 0; i < 2; ++i) mute.send(relay_initial(ctx, fingerprint), server->quic_endpoint());
    // Gives the server time to take in both Initials before the honest client tries.
    ctx.run_for(100ms);
    EXPECT_THROW(connect(Transport::quic), std::runtime_error) << "no room while both are held";
    // Past their deadline the server lets them go, and an honest client gets in.
    EXPECT_TRUE(eventually([&] {
        // `connect` throws while there is no room, and turning that into false lets `eventually`
        // try again.
        try {
            (void)greeted_controller(Transport::quic);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }));
}

TEST_F(StrangerTest, AFloodOfInitialsMeetsRetryWhileAnHonestClientGetsIn) {
    ServerLimits limits;
    // Retry starts at 4 half-open handshakes, and room ends at 8. The 30s hold keeps the first
    // four in place during the count, so none expires and lets another Initial through without a
    // Retry.
    limits.quic_handshakes = {4, 8, 30s};
    restart({}, limits);
    MuteClient mute(ctx);
    constexpr int kFlood = 40;
    for (int i = 0; i < kFlood; ++i) mute.send(relay_initial(ctx, fingerprint), server->quic_endpoint());
    std::size_t retries = 0;
    EXPECT_TRUE(eventually([&] {
        retries += testing_support::take_retries(mute.socket);
        // Of 40 Initials, 4 are carried and 36 must get a Retry.
        return retries >= kFlood - 4;
    }));
    ctx.run_for(100ms);
    // The loop above stops at 36 or more, so the extra 100ms and a last drain catch any surplus.
    // The total must be exactly 36.
    EXPECT_EQ(retries + testing_support::take_retries(mute.socket), kFlood - 4u)
        << "past four half-open handshakes every unproven Initial gets a Retry";
    // Honest clients follow the Retry and are let in.
    auto host = connect(Transport::quic);
    const std::uint32_t code = register_host(*host);
    auto tech = greeted_controller(Transport::quic);
    EXPECT_TRUE(ask(*tech, 1, code).grant);
}

TEST_F(StrangerTest, AClosingConnectionAnswersOnlyNowAndThen) {
    ServerLimits limits;
    limits.quic_handshakes = {4, 8, 300ms};
    restart({}, limits);
    MuteClient mute(ctx);
    const Bytes initial = relay_initial(ctx, fingerprint);
    // Capturing starts before the packet is sent, so the timeout message waited for below cannot
    // be missed.
    trace::Capture capture(trace::Level::info);
    mute.send(initial, server->quic_endpoint());
    // Past the deadline the server closes the handshake and is left closing.
    ASSERT_TRUE(eventually([&] { return !capture.with_message("limit hit: a QUIC handshake took too long").empty(); }));
    ctx.run_for(50ms);
    // Draining the socket here keeps the first flight and the first close out of `answers`, which
    // must count just the replies to the repeats.
    std::size_t flight = 0;
    (void)testing_support::take_retries(mute.socket, &flight);
    ASSERT_GT(flight, 0u) << "the server's first flight and its close";
    // The same Initial over and over, each one reaching the closing connection.
    mute.send(initial, server->quic_endpoint(), 256);
    std::size_t answers = 0;
    ctx.run_for(200ms);
    EXPECT_EQ(testing_support::take_retries(mute.socket, &answers), 0u);
    EXPECT_GE(answers, 1u) << "the close is sent again";
    // Replying to packets 1, 2, 4 and so on up to 256 makes nine closes, so a server that waits
    // for twice as many packets each time stays within this bound.
    EXPECT_LE(answers, 9u) << "but not once for each packet";
}

// A scanner floods Connects while a real session moves a megabyte each way: the
// session's bytes all arrive, and the host still takes a new controller.
TEST_F(StrangerTest, HonestTrafficGoesOnDuringAScan) {
    // Everyone here shares 127.0.0.1: the scanner's own connection is what runs dry.
    ServerLimits limits;
    limits.connect_per_address = {1e6, 1e6};
    restart({}, limits);
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair_text(pair));
        auto host = connect(pair.host);
        const std::uint32_t code = register_host(*host);
        auto controller = greeted_controller(pair.controller);
        const auto grant = ask(*controller, 1, code);
        ASSERT_TRUE(grant.grant);
        (void)next(*host);
        const std::uint64_t session = grant.grant->session_id;

        auto scanner = greeted_controller(pair.controller);
        // The flag is shared so that the coroutine can still read it safely if the test body
        // returns early.
        auto scanning = std::make_shared<bool>(true);
        asio::co_spawn(
            client_strand,
            [](std::shared_ptr<Client> c, std::shared_ptr<bool> on) -> asio::awaitable<void> {
                for (std::uint32_t i = 0; *on; ++i) {
                    // The codes run from 100,000,000 to 999,999,998 and then wrap. Each request
                    // waits for its reply before the next goes out, and a failed write or read
                    // ends the scan.
                    const Bytes ask = connect_request(i, 100'000'000 + i % 899'999'999, {1});
                    if (!co_await c->out->write_all(ask)) co_return;
                    if (!co_await read_frame_body(*c->in)) co_return;
                }
            }(scanner, scanning),
            asio::detached);

        // Each payload is a lane header plus 1,048,576 patterned bytes. The two directions use
        // different patterns, so data delivered to the wrong side would not compare equal.
        const Bytes down = concat(lane_header(session, 2), pattern(1 << 20, 4));
        const Bytes up = concat(lane_header(session, 3), pattern(1 << 20, 5));
        auto h_out = await(host->conn->open_stream(1));
        auto c_out = await(controller->conn->open_stream(1));
        ASSERT_TRUE(h_out && c_out);
        // The writes are spawned and not awaited because a megabyte may not fit in flight until
        // the other end reads. They borrow the streams and buffers by reference, so those must
        // outlive the writes.
        asio::co_spawn(client_strand, [&]() -> asio::awaitable<void> { (void)co_await h_out->write_all(down); },
                       asio::detached);
        asio::co_spawn(client_strand, [&]() -> asio::awaitable<void> { (void)co_await c_out->write_all(up); },
                       asio::detached);
        auto c_in = await(controller->conn->accept_stream(), 10s);
        auto h_in = await(host->conn->accept_stream(), 10s);
        ASSERT_TRUE(c_in && h_in);
        // The length includes the lane header, so the header must arrive unchanged ahead of the
        // pattern.
        EXPECT_EQ(read_stream(*c_in, down.size()), down);
        EXPECT_EQ(read_stream(*h_in, up.size()), up);
        // The scan is still switched on here, so this grant is made alongside it.
        auto another = greeted_controller();
        EXPECT_TRUE(ask(*another, 1, code).grant);
        *scanning = false;
        h_out->finish();
        c_out->finish();
        // Lets the scanner see the cleared flag and the finished streams settle before the next
        // pair starts on the same server.
        ctx.run_for(50ms);
    }
}

}  // namespace
}  // namespace tovrick::relay
