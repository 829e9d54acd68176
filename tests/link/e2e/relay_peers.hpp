#pragma once

// Two minimal peers, built from the libraries alone, that meet through a real
// tovrick-relay started in this process on 127.0.0.1, over QUIC or WebSocket.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "../../relay/control_frames.hpp"
#include "../../support/run_joined.hpp"
#include "link/glue/server_lanes.hpp"
#include "link/lanes/lane_router.hpp"
#include "link/lanes/task_set.hpp"
#include "link/media/le_bytes.hpp"
#include "link/net/connect_server.hpp"
#include "link/trust/tls_trust.hpp"
#include "relay/relay_server.hpp"

namespace tovrick::link::e2e {

namespace asio = boost::asio;
template <class T>
using awaitable = asio::awaitable<T>;
using namespace std::chrono_literals;

enum class Transport { WebSocket, Quic };

// One peer's server connection as connect_server made it, with the lanes on it.
struct RelayPeer {
    ServerLink link;
    std::shared_ptr<LaneConnection> lanes;
    std::shared_ptr<LaneTable> table;
    std::optional<TaskHandle> router;

    RelayPeer(ServerLink l) : link(std::move(l)) {}
    ~RelayPeer() {
        if (router) router->abort();
        link.close(0, "test over");
    }

    // The next server message on the control stream.
    template <class T>
    awaitable<T> next() {
        std::array<std::uint8_t, 4> len{};
        auto got = co_await link.recv.read_exact(len);
        if (!got) throw std::runtime_error("server stream: " + got.error().text());
        proto::Bytes body(get_le(len.data(), 4));
        got = co_await link.recv.read_exact(body);
        if (!got) throw std::runtime_error("server stream: " + got.error().text());
        co_return std::get<T>(relay::testing::server_msg(body));
    }
};

struct RelayWorld {
    asio::io_context ctx;
    // Where the peers run: their QUIC endpoints share it, so one body uses them all.
    quic::Endpoint::Strand strand = asio::make_strand(asio::any_io_executor(ctx.get_executor()));
    std::shared_ptr<Clock> lane_clock = std::make_shared<SteadyClock>();
    std::shared_ptr<relay::RelayServer> server;
    Fingerprint fingerprint{};
    Transport transport;
    std::uint16_t port = 0;  // the relay's, the same for QUIC and WebSocket
    std::vector<TaskHandle> tasks;

    // `server_clock` drives the server's connections (virtual time in a test that must
    // keep its room waits from giving up); `limits` are the server's.
    explicit RelayWorld(Transport t, std::shared_ptr<Clock> server_clock = {}, relay::ServerLimits limits = {})
        : transport(t) {
        auto identity = make_self_signed_identity("tovrick");
        if (!identity) throw std::runtime_error(identity.error().text());
        fingerprint = *pem_fingerprint(identity->certificate);
        auto s = relay::RelayServer::start(ctx.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, *identity,
                                           {}, std::move(limits), std::move(server_clock));
        if (!s) throw std::runtime_error(s.error().text());
        server = *s;
        port = server->wss_endpoint().port();
    }
    // Peers of a relay that runs elsewhere, at `at_port` on loopback, showing `shown`.
    RelayWorld(Transport t, std::uint16_t at_port, Fingerprint shown) : fingerprint(shown), transport(t), port(at_port) {}
    // Aborts what the test started through `spawn` and lets it end while everything it
    // uses is still there: a coroutine still suspended when ctx goes would be destroyed
    // by ctx's shutdown, and whatever its locals' destructors touch then is half gone.
    ~RelayWorld() {
        for (const auto& task : tasks) task.abort();
        if (server) server->stop();
        (void)testing_support::run_io_until(
            ctx, [&] { return std::ranges::all_of(tasks, [](const TaskHandle& t) { return t.done(); }); }, 20s);
        ctx.run_for(100ms);
    }

    // Starts `task` on ctx until the world goes.
    void spawn(awaitable<void> task) { tasks.push_back(spawn_task(strand, std::move(task))); }

    std::string server_text() const {
        const auto at = std::to_string(port);
        return transport == Transport::Quic ? "127.0.0.1:" + at : "wss://127.0.0.1:" + at + "/";
    }

    // Connects with the hello and `first` in one write, then starts the lane router. An
    // overload rather than a defaulted clock: g++ 12 destroys a defaulted temporary twice
    // inside the caller's co_await.
    awaitable<std::unique_ptr<RelayPeer>> join(ClientRole role, proto::ServerRequest first) {
        std::shared_ptr<Clock> steady;
        co_return co_await join(role, std::move(first), steady);
    }
    awaitable<std::unique_ptr<RelayPeer>> join(ClientRole role, proto::ServerRequest first,
                                               std::shared_ptr<Clock> clock) {
        auto config = std::make_shared<ServerConfig>(ServerConfig{
            server_text(), "peer", "Linux", std::nullopt, {ServerTrust::PinnedFingerprint{fingerprint}}});
        ConnectCall call{role, config, std::make_shared<CertObservation>(), std::move(first),
                         ConnectOptions{std::move(clock)}};
        auto link = co_await connect_server(call);
        if (!link) throw std::runtime_error(link.error().text());
        auto peer = std::make_unique<RelayPeer>(std::move(*link));
        if (peer->link.relay() != (transport == Transport::WebSocket)) throw std::runtime_error("the other transport won");
        peer->lanes = server_lanes(peer->link.connection);
        auto [table, router] = spawn_lane_router(strand, peer->lanes, lane_clock);
        peer->table = table;
        peer->router = router;
        co_return peer;
    }

    // Runs `body` to its end; past `limit` the test fails and the body is cancelled and
    // run to its end before this throws.
    template <class F>
    void run(F body, std::chrono::seconds limit = 60s) {
        std::exception_ptr error;
        if (!testing_support::run_joined(ctx, strand, std::move(body), limit, error,
                                         "the body did not finish in time"))
            throw std::runtime_error("the body did not finish in time");
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace tovrick::link::e2e
