#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../relay/control_frames.hpp"
#include "link/direct/direct_addresses.hpp"
#include "link/direct/direct_cert.hpp"
#include "link/direct/direct_hub.hpp"
#include "link/net/quic_attempt.hpp"
#include "link/relay/clock.hpp"
#include "link/relay/wss_transport.hpp"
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

awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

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

}  // namespace
}  // namespace tovrick::netlab
