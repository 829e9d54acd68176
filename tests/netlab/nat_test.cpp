#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include "../link/quic_fixture.hpp"
#include "../relay/control_frames.hpp"
#include "link/direct/direct_addresses.hpp"
#include "link/direct/direct_cert.hpp"
#include "link/direct/direct_hub.hpp"
#include "link/net/quic_attempt.hpp"
#include "link/relay/clock.hpp"
#include "link/relay/wss_transport.hpp"
#include "link/trust/fingerprint.hpp"
#include "nat_lab.hpp"
#include "netns_thread.hpp"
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

// The lab with the relay server in its internet and a thread in each machine.
class NatLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = lab_unavailable()) GTEST_SKIP() << "no network namespaces here: " << *why;
        auto made = NatLab::create();
        ASSERT_TRUE(made) << made.error().text();
        lab = std::move(*made);
        for (auto [thread, netns] : {std::pair{&internet, lab->internet()}, {&a, lab->a().machine}, {&b, lab->b().machine}}) {
            auto t = NetnsThread::enter(netns);
            ASSERT_TRUE(t) << t.error().text();
            *thread = std::move(*t);
        }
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

    std::unique_ptr<NatLab> lab;  // declared first: the namespaces go after the threads
    std::unique_ptr<NetnsThread> internet, a, b;
    std::shared_ptr<relay::RelayServer> server;
    link::Fingerprint server_fp{};
};

// A peer's control connection to the relay over the WebSocket.
struct RelayPeer {
    std::shared_ptr<link::RelayConnection> conn;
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
        if (conn) conn->close_relay({std::nullopt, "test over"});
    }
};

awaitable<std::unique_ptr<RelayPeer>> dial_relay(tcp::endpoint at, link::Fingerprint fp) {
    const auto ex = co_await asio::this_coro::executor;
    link::WssTarget target{"tovrick", at.address().to_string() + ":" + std::to_string(at.port()),
                           std::make_shared<link::FingerprintTrust>(fp), std::make_shared<link::CertObservation>(),
                           std::make_shared<link::SteadyClock>(ex)};
    auto r = co_await link::connect_wss(ex, at, target);
    if (!r) throw std::runtime_error("can't reach the relay: " + r.error().text());
    auto peer = std::make_unique<RelayPeer>();
    peer->conn = r->relay;
    auto first = peer->conn->take_first_stream();
    peer->out.emplace(std::move(first->first));
    peer->in.emplace(std::move(first->second));
    co_return peer;
}

std::string ip_of(const proto::SocketAddr& a) {
    const std::string s = proto::to_string(a);
    return s.substr(0, s.rfind(':'));
}

// The relay sees each machine at its router's outside address: both masquerades work,
// and nothing reaches the internet from a private address.
TEST_F(NatLabTest, TheRelaySeesEachMachineAtItsRouter) {
    const tcp::endpoint at = server->wss_endpoint();
    std::unique_ptr<RelayPeer> host, from_b, from_a;
    std::uint32_t code = 0;
    auto hosting = a->spawn([&]() -> awaitable<void> {
        host = co_await dial_relay(at, server_fp);
        const Bytes join = concat(hello(PeerRoleValue::host, "host"), register_request());
        co_await host->send(join);
        (void)co_await host->frame();  // its hello
        const auto registered = co_await host->next();
        code = std::get<proto::server_msg::Registered>(registered).code;
    });
    ASSERT_TRUE(finished(hosting, 10s));

    // A controller on each side asks for the host; its grant says where the relay saw it.
    struct Case {
        NetnsThread* thread;
        std::unique_ptr<RelayPeer>* peer;
        IpAddress router;
    };
    for (const Case& c : {Case{b.get(), &from_b, lab->b().outside}, Case{a.get(), &from_a, lab->a().outside}}) {
        std::optional<proto::SessionGrant> grant;
        auto asking = c.thread->spawn([&]() -> awaitable<void> {
            *c.peer = co_await dial_relay(at, server_fp);
            const Bytes ask = concat(hello(PeerRoleValue::controller, "controller"), connect_request(7, code, Bytes{1}));
            co_await (*c.peer)->send(ask);
            (void)co_await (*c.peer)->frame();
            const auto result = co_await (*c.peer)->next();
            grant = std::get<proto::server_msg::ConnectResult>(result).grant;
        });
        ASSERT_TRUE(finished(asking, 10s));
        ASSERT_TRUE(grant);
        EXPECT_EQ(ip_of(grant->observed), c.router.to_string());
        std::optional<proto::server_msg::Incoming> incoming;
        auto told = a->spawn([&]() -> awaitable<void> {
            const auto told = co_await host->next();
            incoming = std::get<proto::server_msg::Incoming>(told);
        });
        ASSERT_TRUE(finished(told, 10s));
        EXPECT_EQ(proto::to_string(incoming->peer.ip), c.router.to_string()) << "the host hears the same address";
    }
    a->call([&] { host.reset(); from_a.reset(); });
    b->call([&] { from_b.reset(); });
}

// One machine's side of the direct path: an endpoint on a socket bound the way the
// program binds the one it talks to the server from, and that socket's public mapping.
struct DirectPeer {
    std::shared_ptr<link::quic::Endpoint> endpoint;
    udp::endpoint mapped;
};

DirectPeer open_direct_peer(NetnsThread& t, const NatSide& side) {
    return t.call([&] {
        auto punch = link::bind_punch_socket(t.executor(), false);
        EXPECT_TRUE(punch);
        auto ep = link::quic::Endpoint::create(t.executor(), *punch);
        EXPECT_TRUE(ep);
        // The relay speaks only WebSocket so far, so no server has seen this UDP socket;
        // the mapping follows from the masquerade, which keeps the source port.
        return DirectPeer{*ep, udp::endpoint(side.outside, (*ep)->local_endpoint().port())};
    });
}

struct PunchCase {
    const char* name;
    bool punch;     // the host sends probes towards the controller's mapping
    bool drop_udp;  // the internet drops UDP between the routers
    bool connects;
};

class DirectThroughNat : public NatLabTest, public ::testing::WithParamInterface<PunchCase> {};

// The host (machine a) punches from its endpoint's socket towards the controller's
// mapping while the controller (machine b) dials the host's mapping with the direct
// certificates. Without probes the host's router drops the controller's packets, and
// with UDP dropped between the routers nothing gets through.
TEST_P(DirectThroughNat, PunchAndConnect) {
    const PunchCase& c = GetParam();
    if (c.drop_udp) ASSERT_TRUE(lab->drop_udp_between_routers(true));
    DirectPeer host = open_direct_peer(*a, lab->a());
    DirectPeer controller = open_direct_peer(*b, lab->b());
    auto hub = a->call([&] { return link::start_direct_endpoint({host.endpoint, host.endpoint->socket(), nullptr}); });
    ASSERT_NE(hub, nullptr);
    auto own = link::generate_direct_cert();
    ASSERT_TRUE(own);
    auto config = link::direct_client_config(own->key, hub->fingerprint());
    ASSERT_TRUE(config) << config.error().text();
    auto waiting = link::DirectHub::begin_direct_wait(hub);
    auto delivery = hub->register_direct_session(own->fingerprint);
    const auto targets = link::punch_targets(host.endpoint->local_endpoint(), std::array{controller.mapped});
    ASSERT_EQ(targets.size(), 1u);

    // Both give up after the 3 s that punching lasts; a connection that comes takes well under one.
    std::shared_ptr<link::quic::Connection> arrived;
    std::string heard;
    auto hosting = a->spawn(host.endpoint->executor(), [&]() -> awaitable<void> {
        for (int pass = 0; pass < 30 && !arrived; ++pass) {
            if (c.punch)
                for (const auto& t : targets) hub->punch()->send_punch_probe(t, std::nullopt);
            delivery->try_receive([&](boost::system::error_code, std::shared_ptr<link::quic::Connection> conn) {
                arrived = std::move(conn);
            });
            if (!arrived) co_await sleep_for(100ms);
        }
        if (!arrived) co_return;
        auto in = co_await arrived->accept_uni();
        CO_ASSERT(in);
        std::vector<std::uint8_t> text(19);
        auto read = co_await in->read_exact(text);
        CO_ASSERT(read);
        heard.assign(text.begin(), text.end());
    });
    Result<void> handshake = fail("not finished");
    udp::endpoint host_seen_at;
    auto dialing = b->spawn(controller.endpoint->executor(), [&]() -> awaitable<void> {
        auto conn = controller.endpoint->connect(host.mapped, "tovrick", *config);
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
    });
    ASSERT_TRUE(finished(dialing, 10s));
    ASSERT_TRUE(finished(hosting, 10s));

    if (c.connects) {
        ASSERT_TRUE(handshake) << handshake.error().text();
        ASSERT_NE(arrived, nullptr);
        EXPECT_EQ(host_seen_at, host.mapped);
        EXPECT_EQ(arrived->remote_address(), controller.mapped) << "the host sees the controller's router";
        EXPECT_EQ(link::certificate_fingerprint(arrived->peer_certificates().at(0)), own->fingerprint);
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
    a->call([&] { host.endpoint->close(); });
    b->call([&] { controller.endpoint->close(); });
}

INSTANTIATE_TEST_SUITE_P(Nat, DirectThroughNat,
                         ::testing::Values(PunchCase{"Punched", true, false, true},
                                           PunchCase{"NotPunched", false, false, false},
                                           PunchCase{"UdpDropped", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrick::netlab
