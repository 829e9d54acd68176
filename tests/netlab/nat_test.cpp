#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/detached.hpp>

#include "../link/quic/quic_fixture.hpp"
#include "../relay/control_frames.hpp"
#include "link/direct/direct_addresses.hpp"
#include "link/direct/direct_cert.hpp"
#include "link/direct/direct_hub.hpp"
#include "link/net/quic_attempt.hpp"
#include "link/clock/clock.hpp"
#include "link/relay/wss_transport.hpp"
#include "link/trust/fingerprint.hpp"
#include "lab_fixture.hpp"
#include "proto/net_addr.hpp"
#include "relay/relay_server.hpp"

namespace tovrick::netlab {
namespace {

namespace asio = boost::asio;

using namespace std::chrono_literals;
using asio::awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using namespace relay::testing;
using link::test::sleep_for;

// Waits for a task on a namespace thread; its exception is rethrown here.
bool finished(std::future<void>& f, std::chrono::milliseconds limit) {
    if (f.wait_for(limit) != std::future_status::ready) return false;
    f.get();
    return true;
}

// The lab with the relay server in its internet.
class NatLabTest : public LabFixture {
public:
    void SetUp() override {
        LabFixture::SetUp();
        if (!ready()) return;
        auto identity = link::make_self_signed_identity("tovrick");
        ASSERT_TRUE(identity);
        server_fp = *link::pem_fingerprint(identity->certificate);
        auto started = internet->call([&] {
            return relay::RelayServer::start(internet->executor(), {lab->server_ip(), 0}, *identity);
        });
        ASSERT_TRUE(started) << started.error().text();
        server = *started;
    }
    void TearDown() override {
        if (server) internet->call([&] { server->stop(); });
    }

    std::shared_ptr<relay::RelayServer> server;
    link::Fingerprint server_fp{};
};

enum class Transport { wss, quic };

// A peer's control connection to the relay; on QUIC also the endpoint it runs on,
// which the direct path goes on to use.
struct RelayPeer {
    // Where every step of the peer runs: the strand its QUIC endpoint took.
    asio::any_io_executor executor;
    std::shared_ptr<link::LinkConnection> conn;
    std::optional<link::QuicAttempt> quic;
    std::optional<link::LinkSendStream> out;
    std::optional<link::LinkRecvStream> in;

    awaitable<void> send(const Bytes& frames) {
        auto w = co_await out->write_all(frames);
        EXPECT_TRUE(w);
    }
    awaitable<Bytes> frame() {
        auto body = co_await read_frame_body(*in);
        if (!body) throw std::runtime_error("the relay's control stream ended");
        co_return std::move(*body);
    }
    awaitable<proto::ServerMsg> next() {
        const Bytes body = co_await frame();
        co_return server_msg(body);
    }
    ~RelayPeer() {
        if (!quic) {
            conn->relay()->close_relay({std::nullopt, "test over"});
            return;
        }
        conn->close(0, "test over");
        quic->endpoint->close();
    }
};

awaitable<std::unique_ptr<RelayPeer>> dial_relay(Transport transport, const relay::RelayServer& server,
                                                 link::Fingerprint fp) {
    const auto ex = co_await asio::this_coro::executor;
    auto peer = std::make_unique<RelayPeer>();
    peer->executor = ex;
    if (transport == Transport::quic) {
        auto r = co_await link::connect_quic_addr(server.quic_endpoint(), "tovrick", link::ServerCertMode::pinned(fp),
                                                  std::make_shared<link::CertObservation>());
        if (!r) throw std::runtime_error("can't reach the relay: " + r.error().text());
        peer->conn = std::make_shared<link::LinkConnection>(r->connection);
        peer->quic = std::move(*r);
    } else {
        const tcp::endpoint at = server.wss_endpoint();
        link::WssTarget target{"tovrick", at.address().to_string() + ":" + std::to_string(at.port()),
                               link::ServerCertMode::pinned(fp), std::make_shared<link::CertObservation>(),
                               std::make_shared<link::SteadyClock>()};
        auto r = co_await link::connect_wss(ex, at, target);
        if (!r) throw std::runtime_error("can't reach the relay: " + r.error().text());
        peer->conn = std::make_shared<link::LinkConnection>(r->relay);
    }
    auto first = co_await peer->conn->control_stream();
    if (!first) throw std::runtime_error(first.error().text());
    peer->out.emplace(std::move(first->first));
    peer->in.emplace(std::move(first->second));
    co_return peer;
}

udp::endpoint udp_of(const proto::SocketAddr& a) {
    return std::visit(
        [](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, proto::SocketAddrV4>) return udp::endpoint(asio::ip::address_v4(v.ip), v.port);
            else return udp::endpoint(asio::ip::address_v6(v.ip), v.port);
        },
        a);
}

// The relay conversation of one session, each step on the thread of its peer.
class Rendezvous {
public:
    Rendezvous(NatLabTest& t) : t_(t) {}

    std::unique_ptr<RelayPeer> dial(NetnsThread& on, Transport transport) {
        std::unique_ptr<RelayPeer> peer;
        const link::quic::Endpoint::Strand strand = asio::make_strand(on.executor());
        run(on, strand, [&]() -> awaitable<void> { peer = co_await dial_relay(transport, *t_.server, t_.server_fp); });
        return peer;
    }
    std::uint32_t register_host(NetnsThread& on, RelayPeer& host) {
        std::uint32_t code = 0;
        run(on, host.executor, [&]() -> awaitable<void> {
            const Bytes join = concat(hello(PeerRoleValue::host, "host"), register_request());
            co_await host.send(join);
            (void)co_await host.frame();  // its hello
            const auto registered = co_await host.next();
            code = std::get<proto::server_msg::Registered>(registered).code;
        });
        return code;
    }
    proto::SessionGrant connect(NetnsThread& on, RelayPeer& controller, std::uint32_t code) {
        std::optional<proto::SessionGrant> grant;
        run(on, controller.executor, [&]() -> awaitable<void> {
            const Bytes ask = concat(hello(PeerRoleValue::controller, "controller"), connect_request(7, code, Bytes{1}));
            co_await controller.send(ask);
            (void)co_await controller.frame();
            const auto result = co_await controller.next();
            grant = std::get<proto::server_msg::ConnectResult>(result).grant;
        });
        if (!grant) throw std::runtime_error("the relay granted no session");
        return *grant;
    }
    proto::server_msg::Incoming incoming(NetnsThread& on, RelayPeer& host) {
        std::optional<proto::server_msg::Incoming> told;
        run(on, host.executor, [&]() -> awaitable<void> {
            const auto message = co_await host.next();
            told = std::get<proto::server_msg::Incoming>(message);
        });
        return *told;
    }
    // Ends each connection on its own thread.
    static void hang_up(NetnsThread& on, std::unique_ptr<RelayPeer>& peer) {
        const auto executor = peer->executor;
        on.call(executor, [&] { peer.reset(); });
    }

private:
    template <class F>
    static void run(NetnsThread& on, const asio::any_io_executor& where, F body) {
        auto f = on.spawn(where, std::move(body));
        if (!finished(f, 10s)) throw std::runtime_error("the relay didn't answer in time");
    }
    NatLabTest& t_;
};

// The relay sees each machine at its router's outside address: both masquerades work,
// and nothing reaches the internet from a private address.
TEST_F(NatLabTest, TheRelaySeesEachMachineAtItsRouter) {
    Rendezvous relay(*this);
    auto host = relay.dial(*a, Transport::wss);
    const std::uint32_t code = relay.register_host(*a, *host);
    // A controller on each side asks for the host; its grant says where the relay saw it.
    for (auto [thread, router] : {std::pair{b.get(), lab->b().outside}, {a.get(), lab->a().outside}}) {
        auto controller = relay.dial(*thread, Transport::wss);
        const proto::SessionGrant grant = relay.connect(*thread, *controller, code);
        EXPECT_EQ(udp_of(grant.observed).address(), router);
        const auto incoming = relay.incoming(*a, *host);
        EXPECT_EQ(proto::to_string(incoming.peer.ip), router.to_string()) << "the host hears the same address";
        EXPECT_EQ(udp_of(incoming.observed).address(), lab->a().outside) << "and where it was seen itself";
        Rendezvous::hang_up(*thread, controller);
    }
    Rendezvous::hang_up(*a, host);
}

struct PunchCase {
    const char* name;
    bool punch;     // the host sends probes towards the controller's mapping
    bool drop_udp;  // the internet drops UDP between the routers
    bool connects;
    friend void PrintTo(const PunchCase& c, std::ostream* os) { *os << c.name; }
};

class DirectThroughNat : public NatLabTest, public ::testing::WithParamInterface<PunchCase> {};

// Host (machine a) and controller (machine b) hold QUIC control connections to the
// relay, which tells each its UDP mapping. The host's control endpoint becomes its
// direct server and punches from that same socket towards the controller's mapping,
// while the controller dials the host's mapping from its own control endpoint with
// the direct certificates. Without probes the host's router drops the controller's
// packets; with UDP dropped between the routers nothing gets through.
TEST_P(DirectThroughNat, PunchAndConnect) {
    const PunchCase& c = GetParam();
    if (c.drop_udp) {
        ASSERT_TRUE(lab->drop_udp_between_routers(true));
    }
    Rendezvous relay(*this);
    auto host_link = relay.dial(*a, Transport::quic);
    auto controller_link = relay.dial(*b, Transport::quic);
    const proto::SessionGrant grant = relay.connect(*b, *controller_link, relay.register_host(*a, *host_link));
    const udp::endpoint host_mapped = udp_of(relay.incoming(*a, *host_link).observed);
    const udp::endpoint controller_mapped = udp_of(grant.observed);
    const auto& host_ep = host_link->quic->endpoint;
    const auto& controller_ep = controller_link->quic->endpoint;
    // The masquerade keeps source ports, so each mapping is its router with the socket's port.
    EXPECT_EQ(host_mapped, udp::endpoint(lab->a().outside, host_ep->local_endpoint().port()));
    EXPECT_EQ(controller_mapped, udp::endpoint(lab->b().outside, controller_ep->local_endpoint().port()));

    auto hub = a->call(host_ep->executor(), [&] {
        return link::start_direct_endpoint({host_ep, host_link->quic->punch, host_link->quic->connection});
    });
    ASSERT_NE(hub, nullptr);
    auto own = link::generate_direct_cert();
    ASSERT_TRUE(own);
    auto config = link::direct_client_config(own->key, hub->fingerprint());
    ASSERT_TRUE(config) << config.error().text();
    std::optional waiting{link::DirectHub::begin_direct_wait(hub)};
    auto delivery = hub->register_direct_session(own->fingerprint);
    const auto targets = link::punch_targets(host_ep->local_endpoint(), std::array{controller_mapped});
    ASSERT_EQ(targets.size(), 1u);

    // Both give up after the 3 s that punching lasts; a connection that comes takes well under one.
    std::shared_ptr<link::quic::Connection> arrived;
    std::atomic<bool> dialer_flushed{false};
    udp::endpoint controller_seen_at;
    link::Fingerprint controller_fingerprint{};
    std::string heard;
    auto hosting = a->spawn(host_ep->executor(), [&]() -> awaitable<void> {
        for (int pass = 0; pass < 30 && !arrived; ++pass) {
            if (c.punch)
                for (const auto& t : targets) hub->punch()->send_punch_probe(t, std::nullopt);
            delivery->try_receive([&](boost::system::error_code, std::shared_ptr<link::quic::Connection> conn) {
                arrived = std::move(conn);
            });
            if (!arrived) co_await sleep_for(100ms);
        }
        if (!arrived) co_return;
        // Read on the host's thread: the connection keeps running there.
        controller_seen_at = arrived->remote_address();
        controller_fingerprint = link::certificate_fingerprint(arrived->peer_certificates().at(0));
        auto in = co_await arrived->accept_uni();
        CO_ASSERT(in);
        std::vector<std::uint8_t> text(19);
        auto read = co_await in->read_exact(text);
        CO_ASSERT(read);
        heard.assign(text.begin(), text.end());
        // The stream stays open until the dialer learnt its data arrived: stopping it
        // first could overtake the acknowledgement.
        for (int i = 0; i < 1000 && !dialer_flushed; ++i) co_await sleep_for(10ms);
    });
    Result<void> handshake = fail("not finished");
    udp::endpoint host_seen_at;
    auto dialing = b->spawn(controller_ep->executor(), [&]() -> awaitable<void> {
        auto conn = controller_ep->connect(host_mapped, "tovrick", *config);
        CO_ASSERT(conn);
        bool done = false;
        asio::co_spawn(co_await asio::this_coro::executor, [&]() -> awaitable<void> {
            handshake = co_await (*conn)->handshake();
            done = true;
        }, asio::detached);
        for (int i = 0; i < 30 && !done; ++i) co_await sleep_for(100ms);
        if (!done) (*conn)->close(0, "gave up");
        while (!done) co_await sleep_for(10ms);
        if (!handshake) co_return;
        host_seen_at = (*conn)->remote_address();
        auto out = co_await (*conn)->open_uni();
        CO_ASSERT(out);
        const std::string_view text = "over the direct way";
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        auto wrote = co_await out->write_all(bytes);
        CO_ASSERT(wrote);
        (void)out->finish();
        auto flushed = co_await out->flushed();
        EXPECT_TRUE(flushed);
        dialer_flushed = true;
    });
    ASSERT_TRUE(finished(dialing, 10s));
    ASSERT_TRUE(finished(hosting, 10s));

    if (c.connects) {
        ASSERT_TRUE(handshake) << handshake.error().text();
        ASSERT_NE(arrived, nullptr);
        EXPECT_EQ(host_seen_at, host_mapped);
        EXPECT_EQ(controller_seen_at, controller_mapped) << "the host sees the controller's router";
        EXPECT_EQ(controller_fingerprint, own->fingerprint);
        EXPECT_EQ(heard, "over the direct way");
    } else {
        EXPECT_FALSE(handshake);
        EXPECT_EQ(arrived, nullptr);
    }
    if (c.drop_udp) {
        auto dropped = lab->dropped_udp();
        ASSERT_TRUE(dropped) << dropped.error().text();
        EXPECT_GT(*dropped, 0u) << "the switch, not something else, stopped the traffic";
    }
    // What the host's thread runs on goes there too.
    a->call(host_ep->executor(), [&] {
        arrived.reset();
        waiting.reset();
        hub.reset();
    });
    Rendezvous::hang_up(*a, host_link);
    Rendezvous::hang_up(*b, controller_link);
}

INSTANTIATE_TEST_SUITE_P(Nat, DirectThroughNat,
                         ::testing::Values(PunchCase{"Punched", true, false, true},
                                           PunchCase{"NotPunched", false, false, false},
                                           PunchCase{"UdpDropped", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrick::netlab
