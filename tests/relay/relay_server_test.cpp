#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../support/run_joined.hpp"
#include "control_frames.hpp"
#include "link/net/quic_attempt.hpp"
#include "link/trust/quic_client_config.hpp"
#include "relay/relay_server.hpp"

namespace tovrick::relay {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using proto::PeerRoleValue;
namespace msg = proto::server_msg;

using namespace testing;

Bytes pattern(std::size_t n, int seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(seed));
    return b;
}

// One frame from the server: its body, and its variant number when it reads as a server
// message.
struct Msg {
    Bytes body;
    std::uint64_t variant = 0;
    template <class T>
    T as() const {
        return std::get<T>(server_msg(body));
    }
    std::uint16_t hello_version() const {
        auto h = proto::decode_server_hello(body);
        return h ? h->version : 0;
    }
};

enum class Transport { wss, quic };

const char* name_of(Transport t) { return t == Transport::quic ? "quic" : "wss"; }

// A client of the real server over either transport, with its control stream.
struct Client {
    std::shared_ptr<link::LinkConnection> conn;
    std::shared_ptr<link::quic::Endpoint> endpoint;  // a QUIC client's own
    std::optional<link::LinkSendStream> out;
    std::optional<link::LinkRecvStream> in;

    void end() {
        if (!conn->is_quic()) return conn->relay()->close_relay({std::nullopt, "test over"});
        conn->close(0, "test over");
        endpoint->close();
    }
};

// Host and controller transports of one session.
struct Pair {
    Transport host;
    Transport controller;
};
constexpr Pair kPairs[] = {{Transport::wss, Transport::wss},
                           {Transport::quic, Transport::quic},
                           {Transport::quic, Transport::wss},
                           {Transport::wss, Transport::quic}};

std::string pair_text(const Pair& p) { return std::string("host on ") + name_of(p.host) + ", controller on " + name_of(p.controller); }

class RelayServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto identity = link::make_self_signed_identity("tovrick");
        ASSERT_TRUE(identity);
        fingerprint = *link::pem_fingerprint(identity->certificate);
        pem = *identity;
        restart({});
    }
    // A server with these faults in place of the running one.
    void restart(const ServerFaults& faults) {
        if (server) server->stop();
        auto s = RelayServer::start(ctx.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, pem, faults);
        ASSERT_TRUE(s) << s.error().text();
        server = *s;
    }
    void TearDown() override {
        for (auto& c : clients) c->end();
        server->stop();
        ctx.run_for(200ms);
    }

    template <class T>
    static asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>* out) {
        T v = co_await std::move(task);
        out->emplace(std::move(v));
    }
    // The task's result; past `limit` the test fails and the task is cancelled and run to
    // its end before this throws.
    template <class T>
    T await(asio::awaitable<T> task, std::chrono::milliseconds limit = 20s) {
        std::optional<T> out;
        std::exception_ptr error;
        if (!testing_support::run_joined(ctx, ctx.get_executor(), store(std::move(task), &out), limit, error))
            throw std::runtime_error("timed out");
        if (error) std::rethrow_exception(error);
        return std::move(*out);
    }

    std::shared_ptr<Client> connect(Transport transport = Transport::wss) {
        auto c = std::make_shared<Client>();
        if (transport == Transport::quic) {
            auto r = await(link::connect_quic_addr(server->quic_endpoint(), "tovrick",
                                                   link::ServerCertMode::pinned(fingerprint),
                                                   std::make_shared<link::CertObservation>()));
            if (!r) throw std::runtime_error(r.error().text());
            c->conn = std::make_shared<link::LinkConnection>(r->connection);
            c->endpoint = r->endpoint;
        } else {
            const auto port = server->wss_endpoint().port();
            link::WssTarget target{"tovrick", "127.0.0.1:" + std::to_string(port),
                                   link::ServerCertMode::pinned(fingerprint),
                                   std::make_shared<link::CertObservation>(), clock};
            auto r = await(link::connect_wss(ctx.get_executor(), server->wss_endpoint(), target));
            if (!r) throw std::runtime_error(r.error().text());
            c->conn = std::make_shared<link::LinkConnection>(r->relay);
        }
        auto first = await(c->conn->control_stream());
        if (!first) throw std::runtime_error(first.error().text());
        c->out.emplace(std::move(first->first));
        c->in.emplace(std::move(first->second));
        clients.push_back(c);
        return c;
    }

    void send(Client& c, const Bytes& frames) { EXPECT_TRUE(await(c.out->write_all(frames))); }

    Msg next(Client& c) {
        auto body = await(read_frame_body(*c.in));
        EXPECT_TRUE(body);
        Msg m;
        m.body = body.value_or(Bytes{});
        const auto outcome = proto::decode_server_msg(m.body);
        if (const auto* message = std::get_if<proto::ServerMsg>(&outcome))
            m.variant = std::visit([](const auto& v) { return static_cast<std::uint64_t>(v.wire); }, *message);
        return m;
    }

    // A host that registered: returns its code, and its secret through `secret`.
    std::uint32_t register_host(Client& host, const std::optional<std::pair<std::uint32_t, Secret>>& previous = {},
                                Secret* secret = nullptr) {
        send(host, concat(hello(PeerRoleValue::host, "the-host"), register_request(previous)));
        EXPECT_EQ(next(host).hello_version(), 10) << "ServerHello with version 10";
        const Msg reg = next(host);
        EXPECT_EQ(reg.variant, 1u);
        const auto r = reg.as<msg::Registered>();
        if (secret) *secret = r.secret;
        return r.code;
    }

    // A controller connected to `code`: returns the session id of its grant.
    std::uint64_t connect_controller(Client& controller, std::uint32_t code, const Bytes& init) {
        send(controller, concat(hello(PeerRoleValue::controller, "the-controller"), connect_request(7, code, init)));
        (void)next(controller);
        const Msg result = next(controller);
        EXPECT_EQ(result.variant, 2u);
        const auto r = result.as<msg::ConnectResult>();
        EXPECT_EQ(r.req_id, 7u);
        return r.grant ? r.grant->session_id : 0;
    }

    Bytes read_stream(link::LinkRecvStream& s, std::size_t n) {
        Bytes b(n);
        EXPECT_TRUE(await(s.read_exact(b)));
        return b;
    }

    asio::io_context ctx;
    std::shared_ptr<link::Clock> clock = std::make_shared<link::SteadyClock>(ctx.get_executor());
    std::shared_ptr<RelayServer> server;
    std::vector<std::shared_ptr<Client>> clients;
    link::Fingerprint fingerprint{};
    link::PemIdentity pem;
};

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

// When one party's connection ends, what was relayed for it ends too: the other side's
// receiving ends are reset and its sending ends stopped.
TEST_F(RelayServerTest, ADisconnectResetsTheSessionsRelayedStreams) {
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair_text(pair));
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
    auto endpoint = link::quic::Endpoint::create(ctx.get_executor(),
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
