#pragma once

// Two minimal peers, built from the libraries alone, that meet through a real
// tovrick-relay started in this process on 127.0.0.1.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "../../relay/control_frames.hpp"
#include "link/glue/quic_lane_connection.hpp"
#include "link/glue/relay_lane_connection.hpp"
#include "link/lanes/lane_router.hpp"
#include "link/media/le_bytes.hpp"
#include "link/net/quic_attempt.hpp"
#include "link/relay/link_connection.hpp"
#include "link/relay/tls_trust.hpp"
#include "link/relay/wss_transport.hpp"
#include "relay/relay_server.hpp"

namespace tovrick::link::e2e {

namespace asio = boost::asio;
template <class T>
using awaitable = asio::awaitable<T>;
using namespace std::chrono_literals;

// One peer's control stream to the server. Stands in for the server connection of the
// link engines until that lands: the first request goes out with the client hello.
struct ServerControl {
    std::shared_ptr<RelayConnection> relay;
    std::optional<LinkSendStream> out;
    std::optional<LinkRecvStream> in;

    awaitable<proto::Bytes> next_body() {
        std::array<std::uint8_t, 4> len{};
        auto got = co_await in->read_exact(len);
        if (!got) throw std::runtime_error("server stream: " + got.error().text());
        proto::Bytes body(get_le(len.data(), 4));
        got = co_await in->read_exact(body);
        if (!got) throw std::runtime_error("server stream: " + got.error().text());
        co_return body;
    }
    template <class T>
    awaitable<T> next() {
        const auto body = co_await next_body();
        co_return std::get<T>(relay::testing::server_msg(body));
    }
};

// A peer on the server: its control stream and the lanes of its server connection.
struct RelayPeer {
    ServerControl server;
    std::shared_ptr<LaneConnection> lanes;
    std::shared_ptr<LaneTable> table;
    std::optional<TaskHandle> router;
    // Over QUIC: the connection and the endpoint whose socket the direct path reuses.
    std::optional<QuicAttempt> quic;

    ~RelayPeer() {
        if (router) router->abort();
        if (server.relay) server.relay->close_relay({std::nullopt, "test over"});
        if (quic) {
            quic->connection->close(0, "test over");
            quic->endpoint->close();
        }
    }
};

struct RelayWorld {
    asio::io_context ctx;
    std::shared_ptr<Clock> relay_clock = std::make_shared<SteadyClock>(ctx.get_executor());
    std::shared_ptr<LaneClock> lane_clock = std::make_shared<SteadyLaneClock>();
    std::shared_ptr<relay::RelayServer> server;
    Fingerprint fingerprint{};

    // `server_clock` drives the server's connections (virtual time in a test that must
    // keep its room waits from giving up).
    explicit RelayWorld(std::shared_ptr<Clock> server_clock = {}) {
        auto identity = make_self_signed_identity("tovrick");
        if (!identity) throw std::runtime_error(identity.error().text());
        fingerprint = *pem_fingerprint(identity->certificate);
        auto s = relay::RelayServer::start(ctx.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, *identity,
                                           {}, {}, std::move(server_clock));
        if (!s) throw std::runtime_error(s.error().text());
        server = *s;
    }
    ~RelayWorld() {
        server->stop();
        ctx.run_for(100ms);
    }

    // Connects over WebSocket, writes `first` (hello and first request) and reads the
    // server's hello.
    awaitable<std::unique_ptr<RelayPeer>> join(const proto::Bytes& first, std::shared_ptr<Clock> clock = {}) {
        const auto address = server->wss_endpoint();
        WssTarget target{"tovrick", "127.0.0.1:" + std::to_string(address.port()),
                         ServerCertMode::pinned(fingerprint), std::make_shared<CertObservation>(),
                         clock ? std::move(clock) : relay_clock};
        auto connected = co_await connect_wss(ctx.get_executor(), address, target);
        if (!connected) throw std::runtime_error(connected.error().text());
        auto peer = std::make_unique<RelayPeer>();
        peer->server.relay = connected->relay;
        auto first_stream = peer->server.relay->take_first_stream();
        peer->server.out.emplace(std::move(first_stream->first));
        peer->server.in.emplace(std::move(first_stream->second));
        std::shared_ptr<LaneConnection> lanes = std::make_shared<RelayLaneConnection>(peer->server.relay);
        co_await start_peer(*peer, lanes, ctx.get_executor(), first);
        co_return peer;
    }

    // The same over QUIC; the lanes run on the endpoint's strand.
    awaitable<std::unique_ptr<RelayPeer>> join_quic(const proto::Bytes& first) {
        auto attempt = co_await connect_quic_addr(server->quic_endpoint(), "tovrick", ServerCertMode::pinned(fingerprint),
                                                  std::make_shared<CertObservation>());
        if (!attempt) throw std::runtime_error(attempt.error().text());
        auto peer = std::make_unique<RelayPeer>();
        peer->quic.emplace(std::move(*attempt));
        LinkConnection link(peer->quic->connection);
        auto control = co_await link.control_stream();
        if (!control) throw std::runtime_error(control.error().text());
        peer->server.out.emplace(std::move(control->first));
        peer->server.in.emplace(std::move(control->second));
        std::shared_ptr<LaneConnection> lanes = std::make_shared<QuicLaneConnection>(peer->quic->connection);
        co_await start_peer(*peer, lanes, peer->quic->endpoint->executor(), first);
        co_return peer;
    }

    // Writes `first`, reads the server's hello and starts the lane router.
    awaitable<void> start_peer(RelayPeer& peer, const std::shared_ptr<LaneConnection>& lanes, asio::any_io_executor ex,
                               const proto::Bytes& first) {
        auto written = co_await peer.server.out->write_all(first);
        if (!written) throw std::runtime_error(written.error().text());
        const auto hello = proto::decode_server_hello(co_await peer.server.next_body());
        if (!hello) throw std::runtime_error("no server hello");
        peer.lanes = lanes;
        auto [table, router] = spawn_lane_router(ex, peer.lanes, lane_clock);
        peer.table = table;
        peer.router = router;
    }

    // Runs `body` to its end (or fails the test after `limit`).
    template <class F>
    void run(F body, std::chrono::seconds limit = 20s) {
        bool done = false;
        std::exception_ptr error;
        asio::co_spawn(ctx, std::move(body), [&](std::exception_ptr e) {
            done = true;
            error = e;
        });
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < until) ctx.run_one_for(10ms);
        ASSERT_TRUE(done) << "the test body did not finish";
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace tovrick::link::e2e
