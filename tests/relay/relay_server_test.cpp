#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay_fixture.hpp"

namespace tovrick::relay {
namespace {

using namespace testing;

// Sends `data` on a new stream of `from` while reading what `to` receives, to its end.
asio::awaitable<Bytes> relay_through(Client& from, Client& to, const Bytes& data) {
    auto opened = co_await from.conn->open_stream(1);
    if (!opened) co_return Bytes{};
    link::LinkSendStream out = std::move(*opened);
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](link::LinkSendStream s, Bytes d) -> asio::awaitable<void> {
            (void)co_await s.write_all(d);
            s.finish();
        }(std::move(out), data),
        asio::detached);
    auto in = co_await to.conn->accept_stream();
    Bytes got;
    std::vector<std::uint8_t> buf(65536);
    while (in) {
        auto r = co_await in->read_some(buf);
        if (!r || *r == 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r));
    }
    co_return got;
}

TEST_F(RelayServerTest, RegisterConnectAndRelayLanesAndDatagrams) {
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair_text(pair));
        auto host = connect(pair.host);
        auto controller = connect(pair.controller);
        const std::uint32_t code = register_host(*host);
        EXPECT_GE(code, 100'000'000u);
        EXPECT_LE(code, 999'999'999u);

        const Bytes init = {'n', 'o', 'i', 's', 'e'};
        const std::uint64_t session = connect_controller(*controller, code, init);
        ASSERT_NE(session, 0u);
        const Msg incoming = next(*host);
        ASSERT_EQ(incoming.variant, 3u);
        const auto in_msg = incoming.as<msg::Incoming>();
        EXPECT_EQ(in_msg.session_id, session);
        EXPECT_EQ(in_msg.init, init);
        // Where the server saw the host itself: the address the host offers for the direct path.
        if (pair.host == Transport::quic) {
            EXPECT_EQ(std::get<proto::SocketAddrV4>(in_msg.observed).port, host->endpoint->local_endpoint().port());
        }

        // Host to controller and back, each a lane stream headed by the session and lane.
        const Bytes down = concat(lane_header(session, 2), pattern(150000, 1));
        auto h_out = await(host->conn->open_stream(1));
        ASSERT_TRUE(h_out);
        ASSERT_TRUE(await(h_out->write_all(down)));
        h_out->finish();
        auto c_in = await(controller->conn->accept_stream());
        ASSERT_TRUE(c_in);
        EXPECT_EQ(read_stream(*c_in, down.size()), down);
        std::array<std::uint8_t, 1> end{};
        EXPECT_EQ(*await(c_in->read_some(end)), 0u) << "the finish is passed on";

        const Bytes up = concat(lane_header(session, 0), pattern(3000, 2));
        auto c_out = await(controller->conn->open_stream(10));
        ASSERT_TRUE(await(c_out->write_all(up)));
        auto h_in = await(host->conn->accept_stream());
        EXPECT_EQ(read_stream(*h_in, up.size()), up);

        // A reset travels forward with its code.
        ASSERT_TRUE(c_out->reset(5));
        std::array<std::uint8_t, 1> one{};
        auto reset = await(h_in->read_exact(one));
        ASSERT_FALSE(reset);
        EXPECT_EQ(reset.error().text(), "stream reset by peer (code 5)");

        Bytes datagram = concat(lane_header(session, 1), pattern(1000, 3));
        datagram.resize(1000);
        ASSERT_TRUE(host->conn->send_datagram(datagram));
        auto d = await(controller->conn->recv_datagram());
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, datagram);
        datagram[9] = 9;
        ASSERT_TRUE(controller->conn->send_datagram(datagram));
        auto back = await(host->conn->recv_datagram());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, datagram);
    }
}

// tovrick-relay serves its connections on several threads: sessions of every transport
// pair relay at once, and each stream keeps its bytes and their order.
TEST_F(RelayServerTest, SessionsRelayAtOnceOnSeveralThreads) {
    using namespace asio::experimental::awaitable_operators;
    restart_on_shards(4);
    std::vector<std::pair<std::shared_ptr<Client>, std::shared_ptr<Client>>> ends;
    std::vector<Bytes> sent;
    for (const Pair& pair : kPairs) {
        auto host = connect(pair.host);
        auto controller = connect(pair.controller);
        const std::uint64_t session = connect_controller(*controller, register_host(*host), {1});
        ASSERT_NE(session, 0u) << pair_text(pair);
        ASSERT_EQ(next(*host).variant, 3u);
        sent.push_back(concat(lane_header(session, 2), pattern(1 << 19, static_cast<int>(sent.size()))));
        ends.emplace_back(host, controller);
    }
    const auto [a, b, c, d] = await(relay_through(*ends[0].first, *ends[0].second, sent[0]) &&
                                    relay_through(*ends[1].first, *ends[1].second, sent[1]) &&
                                    relay_through(*ends[2].first, *ends[2].second, sent[2]) &&
                                    relay_through(*ends[3].first, *ends[3].second, sent[3]));
    const Bytes* received[] = {&a, &b, &c, &d};
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(*received[i] == sent[i]) << pair_text(kPairs[i]);
}

// Relayed datagrams keep their order each way for every transport pair, with the server
// on several threads, where a WebSocket party's datagrams leave from its own connection's thread.
TEST_F(RelayServerTest, DatagramsKeepTheirOrderEachWay) {
    restart_on_shards(4);
    // Rounds that fit a QUIC client's datagram send buffer: none makes room by dropping.
    constexpr int kRounds = 6;
    constexpr int kPerRound = 8;
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair_text(pair));
        const auto [host, controller, session] = open_session(pair);
        const auto numbered = [&](int i, int lane) { return concat(lane_header(session, lane), pattern(991, i)); };
        for (int round = 0; round < kRounds; ++round) {
            const int first = round * kPerRound;
            for (int i = first; i < first + kPerRound; ++i) {
                ASSERT_TRUE(host->conn->send_datagram(numbered(i, 1)));
                ASSERT_TRUE(controller->conn->send_datagram(numbered(i, 2)));
            }
            for (int i = first; i < first + kPerRound; ++i) {
                auto down = await(controller->conn->recv_datagram());
                ASSERT_TRUE(down);
                ASSERT_EQ(*down, numbered(i, 1)) << "host to controller, datagram " << i;
                auto up = await(host->conn->recv_datagram());
                ASSERT_TRUE(up);
                ASSERT_EQ(*up, numbered(i, 2)) << "controller to host, datagram " << i;
            }
        }
    }
}

// Whether a party's connection takes a datagram of `len` bytes without dropping an
// older one: the room test the session's datagram writers make before they send.
bool datagram_room(const Client& c, std::size_t len) {
    if (!c.conn->is_quic()) return c.conn->relay()->datagram_room();
    constexpr std::size_t kFraming = 32;
    return c.conn->quic()->datagram_send_room() >= len + kFraming;
}

// Sends each datagram once its connection has room for it.
asio::awaitable<void> send_as_room_allows(Client& from, std::vector<Bytes> datagrams) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (auto& d : datagrams) {
        while (!datagram_room(from, d.size())) {
            pause.expires_after(1ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        (void)from.conn->send_datagram(std::move(d));
    }
}

// A burst of datagrams several times a QUIC client's datagram send buffer crosses the
// server whole and in order when its sender keeps to the room its connection has. One
// pushed in all at once loses only its oldest datagrams, in the sender's own buffer:
// whatever reaches the server reaches the other side.
TEST_F(RelayServerTest, ABurstOfDatagramsCrossesWhole) {
    constexpr int kBurst = 48;
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair_text(pair));
        const auto [host, controller, session] = open_session(pair);
        const auto numbered = [&](int i) { return concat(lane_header(session, 1), pattern(991, i)); };
        std::vector<Bytes> burst;
        for (int i = 0; i < kBurst; ++i) burst.push_back(numbered(i));
        asio::co_spawn(client_strand, send_as_room_allows(*host, burst), asio::detached);
        for (int i = 0; i < kBurst; ++i) {
            auto got = await(controller->conn->recv_datagram(), 5s);
            ASSERT_TRUE(got);
            ASSERT_EQ(*got, numbered(i)) << "datagram " << i;
        }

        for (const Bytes& d : burst) ASSERT_TRUE(host->conn->send_datagram(d));
        auto got = await(controller->conn->recv_datagram(), 5s);
        ASSERT_TRUE(got);
        const auto first = std::ranges::find(burst, *got);
        ASSERT_NE(first, burst.end());
        for (auto it = first + 1; it != burst.end(); ++it) {
            got = await(controller->conn->recv_datagram(), 5s);
            ASSERT_TRUE(got);
            ASSERT_EQ(*got, *it) << "datagram " << (it - burst.begin()) << " after a first one of "
                                 << (first - burst.begin());
        }
    }
}

// A controller that leaves while datagrams cross both ways takes only its session with
// it: the host's connection carries on and relays a new session's datagrams.
TEST_F(RelayServerTest, APartyLeavingAmidDatagramsEndsOnlyItsSession) {
    restart_on_shards(4);
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair_text(pair));
        auto host = connect(pair.host);
        auto controller = connect(pair.controller);
        const std::uint32_t code = register_host(*host);
        const std::uint64_t session = connect_controller(*controller, code, {1});
        ASSERT_EQ(next(*host).variant, 3u);
        const Bytes down = concat(lane_header(session, 1), pattern(991, 1));
        const Bytes up = concat(lane_header(session, 2), pattern(991, 2));
        for (int i = 0; i < 200; ++i) {
            (void)host->conn->send_datagram(down);
            if (i < 100) (void)controller->conn->send_datagram(up);
            if (i == 100) controller->end();
            if (i % 10 == 0) ctx.poll();
        }

        auto second = connect(pair.controller);
        const std::uint64_t again = connect_controller(*second, code, {1});
        ASSERT_NE(again, 0u);
        ASSERT_EQ(next(*host).variant, 3u);
        const Bytes fresh = concat(lane_header(again, 1), pattern(991, 3));
        ASSERT_TRUE(host->conn->send_datagram(fresh));
        auto got = await(second->conn->recv_datagram());
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, fresh);
        ASSERT_TRUE(second->conn->send_datagram(fresh));
        // The first controller's datagrams may still be queued towards the host: skipped.
        do got = await(host->conn->recv_datagram());
        while (got && *got == up);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, fresh);
    }
}

// When one party's connection ends, what was relayed for it ends too: the other side's
// receiving ends are reset and its sending ends stopped, with the server on one executor
// and on several threads, where the stop crosses from the server's thread to the stream's.
TEST_F(RelayServerTest, ADisconnectResetsTheSessionsRelayedStreams) {
    for (const bool sharded : {false, true}) {
        if (sharded) restart_on_shards(4);
        for (const Pair& pair : kPairs) {
            SCOPED_TRACE(pair_text(pair) + (sharded ? ", server on 4 threads" : ""));
            auto host = connect(pair.host);
            auto controller = connect(pair.controller);
            const std::uint64_t session = connect_controller(*controller, register_host(*host), {1});
            (void)next(*host);
            auto down = await(host->conn->open_stream(1));
            ASSERT_TRUE(await(down->write_all(concat(lane_header(session, 2), Bytes(10, 3)))));
            auto down_in = await(controller->conn->accept_stream());
            ASSERT_TRUE(down_in);
            EXPECT_EQ(read_stream(*down_in, 19), concat(lane_header(session, 2), Bytes(10, 3)));
            auto up = await(controller->conn->open_stream(1));
            ASSERT_TRUE(await(up->write_all(lane_header(session, 1))));
            auto up_in = await(host->conn->accept_stream());
            ASSERT_TRUE(up_in);
            EXPECT_EQ(read_stream(*up_in, 9), lane_header(session, 1));

            host->conn->close(0, "gone");
            std::array<std::uint8_t, 1> one{};
            auto r = await(down_in->read_exact(one));
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), "stream reset by peer (code 0)");
            // The stop comes unasked: the controller writes nothing more on that stream.
            link::StreamResult<link::StreamWriteError> w;
            testing_support::run_io_until(ctx, [&] { return !(w = up->write_check()); }, 20s);
            ASSERT_FALSE(w);
            EXPECT_EQ(w.error().text(), "stream stopped by peer (code 0)");
        }
    }
}

TEST_F(RelayServerTest, AStreamNamingAnotherSessionIsRefused) {
    for (const Transport t : {Transport::wss, Transport::quic}) {
        SCOPED_TRACE(name_of(t));
        auto host = connect(t);
        auto controller = connect();
        auto intruder = connect(t);
        const std::uint64_t session = connect_controller(*controller, register_host(*host), {1});
        (void)next(*host);
        send(*intruder, hello(PeerRoleValue::controller, "intruder"));
        (void)next(*intruder);

        auto out = await(intruder->conn->open_stream(1));
        ASSERT_TRUE(await(out->write_all(lane_header(session, 0))));
        // The server stops the stream; a later write learns it.
        link::StreamResult<link::StreamWriteError> w;
        const Bytes one{1};
        for (int i = 0; i < 2000 && w; ++i) {  // 20 s at most: the stop may travel slowly
            w = await(out->write_all(one));
            ctx.run_for(10ms);
        }
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().text(), "stream stopped by peer (code 1)");
        // Nothing reached the host, and the session still works.
        auto ok = await(controller->conn->open_stream(10));
        ASSERT_TRUE(await(ok->write_all(lane_header(session, 0))));
        auto h_in = await(host->conn->accept_stream());
        EXPECT_EQ(read_stream(*h_in, 9), lane_header(session, 0));
    }
}

TEST_F(RelayServerTest, QuicOffersOnlyItsApplicationProtocol) {
    asio::ip::udp::socket socket(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    auto endpoint = link::quic::Endpoint::create(client_strand,
                                                 std::make_shared<link::quic::PunchSocket>(std::move(socket)));
    ASSERT_TRUE(endpoint);
    for (const std::string alpn : {"h3", link::kServerAlpn}) {
        SCOPED_TRACE(alpn);
        auto tls = link::quic::ClientTls::create(
            alpn, std::make_shared<link::PinnedVerifier>(std::make_shared<link::CertObservation>(), fingerprint));
        ASSERT_TRUE(tls);
        auto config = std::make_shared<link::quic::ClientConfig>(link::quic::ClientConfig{*tls, link::server_link_transport()});
        auto conn = (*endpoint)->connect(server->quic_endpoint(), "tovrick", config);
        ASSERT_TRUE(conn);
        EXPECT_EQ(await((*conn)->handshake()).has_value(), alpn == link::kServerAlpn);
    }
    (*endpoint)->close();
}

TEST_F(RelayServerTest, RefusalsCarryTheirNumbers) {
    auto controller = connect();
    EXPECT_EQ(connect_controller(*controller, 123'456'789, {1}), 0u);

    // A host that went away is offline, and its return is announced.
    auto host = connect();
    Secret secret{};
    const std::uint32_t code = register_host(*host, std::nullopt, &secret);
    host->conn->close(0, "bye");
    ctx.run_for(100ms);
    send(*controller, connect_request(8, code, {1}));
    const Msg offline = next(*controller);
    const auto r = offline.as<msg::ConnectResult>();
    EXPECT_EQ(r.req_id, 8u);
    EXPECT_FALSE(r.grant);
    EXPECT_EQ(r.error.value_or(proto::ConnectError::from_wire(99)).wire(), 3u);

    // The host comes back with its code and secret: it keeps the code, and the waiting
    // controller hears of it. A wrong secret would have given a fresh code.
    auto back = connect();
    EXPECT_EQ(register_host(*back, std::pair{code, secret}), code);
    const Msg online = next(*controller);
    EXPECT_EQ(online.variant, 4u);
    EXPECT_EQ(online.as<msg::HostOnline>().code, code);
    auto impostor = connect();
    EXPECT_NE(register_host(*impostor, std::pair{code, Secret{}}), code);
}

// A host keeps its code with its secret; a rekey, asked for alone or while registering,
// changes the secret and voids the resume tokens handed out before; a released code is gone.
TEST_F(RelayServerTest, HostRequestsKeepRekeyAndReleaseTheCode) {
    ServerLimits limits;
    limits.max_sessions_per_controller = limits.max_sessions_per_host;  // one controller asks for all of them
    restart({}, limits);
    for (const Transport t : {Transport::wss, Transport::quic}) {
        SCOPED_TRACE(name_of(t));
        auto host = connect(t);
        Secret secret{};
        const std::uint32_t code = register_host(*host, std::nullopt, &secret);
        auto controller = connect();
        send(*controller, hello(PeerRoleValue::controller, "c"));
        (void)next(*controller);
        const auto ask = [&](std::uint32_t req_id, const std::optional<Secret>& resume) {
            send(*controller, connect_request(req_id, code, {1}, resume));
            auto r = next(*controller).as<msg::ConnectResult>();
            EXPECT_EQ(r.req_id, req_id);
            if (r.grant) {
                EXPECT_EQ(next(*host).variant, 3u) << "Incoming";
            }
            return r;
        };
        const auto revoked = [](const msg::ConnectResult& r) { return r.error && r.error->wire() == 4u; };
        const auto first = ask(1, std::nullopt);
        ASSERT_TRUE(first.grant);
        EXPECT_TRUE(ask(2, first.grant->resume).grant) << "a resume token stands until a rekey";

        send(*host, concat(rekey_request(Secret{}), rekey_request(secret)));
        const Msg rekeyed = next(*host);
        ASSERT_EQ(rekeyed.variant, 5u) << "the wrong secret got no answer, the right one Rekeyed";
        const Secret second = rekeyed.as<msg::Rekeyed>().secret;
        EXPECT_NE(second, secret);
        EXPECT_TRUE(revoked(ask(3, first.grant->resume)));
        const auto after = ask(4, std::nullopt);
        ASSERT_TRUE(after.grant);

        // Back on a new connection: the same code and secret, unless it asks for a rekey.
        auto again = connect(t);
        Secret kept{};
        EXPECT_EQ(register_host(*again, std::pair{code, second}, &kept), code);
        EXPECT_EQ(kept, second);
        EXPECT_EQ(await(host->conn->closed()).reason, "registered again elsewhere");
        host = again;
        auto rekeying = connect(t);
        send(*rekeying, concat(hello(PeerRoleValue::host, "the-host"), register_request(std::pair{code, second}, true)));
        (void)next(*rekeying);
        const auto reg = next(*rekeying).as<msg::Registered>();
        EXPECT_EQ(reg.code, code);
        EXPECT_NE(reg.secret, second);
        host = rekeying;
        EXPECT_TRUE(revoked(ask(5, after.grant->resume)));

        send(*host, release_code_request());
        EXPECT_EQ(await(host->conn->closed()), (link::RelayClose{0u, "code released"}));
        const auto gone = ask(6, std::nullopt);
        EXPECT_EQ(gone.error.value_or(proto::ConnectError::from_wire(99)).wire(), 0u) << "NotFound";
        auto later = connect(t);
        EXPECT_NE(register_host(*later, std::pair{code, reg.secret}), code) << "a released code is not given back";
    }
}

TEST_F(RelayServerTest, AnUnknownRequestClosesOnlyThatConnection) {
    for (const Transport t : {Transport::wss, Transport::quic}) {
        SCOPED_TRACE(name_of(t));
        auto bad = connect(t);
        auto good = connect();
        const std::uint32_t code = register_host(*good);
        send(*bad, concat(hello(PeerRoleValue::controller, "bad"), framed([](Writer& w) {
                              w.array(2);
                              w.u64(77);
                              w.array(0);
                          })));
        const link::RelayClose close = await(bad->conn->closed());
        EXPECT_EQ(close.code, 1u);
        EXPECT_EQ(close.reason, "unknown request 77");
        auto controller = connect();
        EXPECT_NE(connect_controller(*controller, code, {1}), 0u);
    }
}

// The controller never reads one relayed stream: more than 256 frames pile up for it,
// and another session's stream still gets through.
TEST_F(RelayServerTest, AStalledStreamDoesNotHoldBackOtherSessions) {
    auto host = connect();
    auto controller = connect();
    const std::uint64_t session = connect_controller(*controller, register_host(*host), {1});
    (void)next(*host);
    auto stalled = await(host->conn->open_stream(1));
    ASSERT_TRUE(await(stalled->write_all(lane_header(session, 2))));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(await(stalled->write_all(Bytes(100, 1))));
    auto stalled_in = await(controller->conn->accept_stream());
    ASSERT_TRUE(stalled_in);

    auto live = await(host->conn->open_stream(10));
    ASSERT_TRUE(await(live->write_all(lane_header(session, 0))));
    auto live_in = await(controller->conn->accept_stream());
    ASSERT_TRUE(live_in);
    EXPECT_EQ(read_stream(*live_in, 9), lane_header(session, 0));
}

TEST_F(RelayServerTest, ScriptedFaults) {
    {
        ServerFaults f;
        f.hello_version = 9;
        restart(f);
        auto c = connect();
        send(*c, hello(PeerRoleValue::controller, "c"));
        EXPECT_EQ(next(*c).hello_version(), 9) << "ServerHello version";
    }
    {
        ServerFaults f;
        f.refuse_connect = 2;
        restart(f);
        auto c = connect();
        send(*c, concat(hello(PeerRoleValue::controller, "c"), connect_request(3, 123'456'789, {1})));
        (void)next(*c);
        const Msg result = next(*c);
        const auto r = result.as<msg::ConnectResult>();
        EXPECT_EQ(r.req_id, 3u);
        EXPECT_FALSE(r.grant);
        EXPECT_EQ(r.error.value_or(proto::ConnectError::from_wire(0)).wire(), 2u);
    }
    {
        ServerFaults f;
        f.close_after_hello = std::pair{7u, std::string("maintenance")};
        restart(f);
        auto c = connect();
        send(*c, hello(PeerRoleValue::host, "h"));
        EXPECT_EQ(await(c->conn->closed()), (link::RelayClose{7u, "maintenance"}));
    }
    {
        ServerFaults f;
        f.reset_relayed_streams = 4u;
        restart(f);
        auto host = connect();
        auto controller = connect();
        const std::uint64_t session = connect_controller(*controller, register_host(*host), {1});
        auto out = await(host->conn->open_stream(1));
        ASSERT_TRUE(await(out->write_all(concat(lane_header(session, 1), Bytes(10, 1)))));
        auto in = await(controller->conn->accept_stream());
        EXPECT_EQ(read_stream(*in, 9), lane_header(session, 1));
        std::array<std::uint8_t, 1> one{};
        auto r = await(in->read_exact(one));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "stream reset by peer (code 4)");
    }
}

}  // namespace
}  // namespace tovrick::relay
