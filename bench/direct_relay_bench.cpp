// One video-like stream of one session, on the direct path and on the relayed path: host
// and controller reach a real in-process relay server over QUIC, and the direct
// connection runs between the very sockets of their server connections.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay_peers.hpp"
#include "link/direct/direct_cert.hpp"
#include "link/direct/direct_hub.hpp"
#include "link/glue/quic_lane_connection.hpp"
#include "link/lanes/open_lane.hpp"
#include "link/lanes/task_set.hpp"
#include "video_frames.hpp"

namespace {

namespace asio = boost::asio;
using namespace tovrick;
using namespace tovrick::link;

// The session through the server and its direct connection, both ways of sending set up.
struct Session {
    e2e::RelayWorld world{e2e::Transport::Quic};
    std::unique_ptr<e2e::RelayPeer> host, controller;
    std::uint64_t id = 0;
    std::optional<LaneSet> relayed;  // the controller's lanes from the server
    std::shared_ptr<quic::Connection> direct_host;
    std::optional<TaskHandle> direct_router;
    std::optional<LaneSet> direct;  // the controller's lanes from the direct connection
    std::optional<TaskSet> tasks;

    // The tasks go before the lanes they read.
    ~Session() {
        if (tasks) tasks->abort_all();
        if (direct_router) direct_router->abort();
        if (direct_host) direct_host->close(0, "bench over");
        world.ctx.restart();
        world.ctx.run_for(std::chrono::milliseconds(50));
    }

    asio::awaitable<void> open() {
        // The requests are locals: a temporary argument of a co_await is freed twice by g++ 12.
        proto::ServerRequest registration = proto::server_request::Register{std::nullopt, false, false};
        host = co_await world.join(proto::PeerRoleValue::host, std::move(registration));
        const auto registered = co_await host->next<proto::server_msg::Registered>();
        const proto::Bytes init(48, 1);  // the server passes the handshake through unread
        proto::ServerRequest connect = proto::server_request::Connect{1, registered.code, std::nullopt, init};
        controller = co_await world.join(proto::PeerRoleValue::controller, std::move(connect));
        const auto incoming = co_await host->next<proto::server_msg::Incoming>();
        id = incoming.session_id;
        relayed.emplace(new_lane_set(controller->table, id, LaneReads::all()));
        tasks.emplace(host->link.endpoint->executor());

        auto hub = start_direct_endpoint(host->link.direct_source());
        if (!hub) throw std::runtime_error("no direct endpoint");
        auto wait = DirectHub::begin_direct_wait(hub);
        auto own = generate_direct_cert();
        if (!own) throw std::runtime_error(own.error().text());
        auto delivery = hub->register_direct_session(own->fingerprint);
        auto config = direct_client_config(own->key, hub->fingerprint());
        if (!config) throw std::runtime_error(config.error().text());
        const asio::ip::udp::endpoint host_addr(asio::ip::make_address("127.0.0.1"),
                                                host->link.endpoint->local_endpoint().port());
        auto dialled = controller->link.endpoint->connect(host_addr, "tovrick", *config);
        if (!dialled) throw std::runtime_error(dialled.error().text());
        auto shaken = co_await (*dialled)->handshake();
        if (!shaken) throw std::runtime_error(shaken.error().text());
        direct_host = co_await delivery->async_receive(asio::use_awaitable);
        hub->unregister_direct_session(own->fingerprint);
        auto [table, router] = spawn_lane_router(controller->link.endpoint->executor(),
                                                 std::make_shared<QuicLaneConnection>(*dialled), world.lane_clock);
        direct_router = router;
        direct.emplace(new_lane_set(table, id, LaneReads::all()));
    }
};

// range(0): 1 for the direct path, 0 for the relayed one.
void BM_VideoStreamDirectAndRelayed(benchmark::State& state) {
    const bool on_direct = state.range(0) == 1;
    Session s;
    bool opened = false;
    asio::co_spawn(s.world.ctx, s.open(), [&](std::exception_ptr e) { opened = !e; });
    if (!tovrick::bench::run_until(s.world.ctx, [&] { return opened; })) {
        state.SkipWithError("no session");
        return;
    }
    std::shared_ptr<LaneConnection> sender = s.host->lanes;
    if (on_direct) sender = std::make_shared<QuicLaneConnection>(s.direct_host);
    LaneSet* receiver = on_direct ? &*s.direct : &*s.relayed;
    auto bytes = std::make_shared<std::size_t>(0);
    auto frames = std::make_shared<int>(0);
    auto failed = std::make_shared<int>(0);
    s.tasks->spawn(tovrick::bench::receive_frames(receiver, bytes, frames));
    int expected = 0;
    for (auto _ : state) {
        expected += tovrick::bench::kFramesPerRound;
        s.tasks->spawn(tovrick::bench::send_frames(sender, s.world.lane_clock, s.id, tovrick::bench::kFramesPerRound, failed));
        if (!tovrick::bench::run_until(s.world.ctx, [&] { return *frames >= expected || *failed > 0; }) || *failed > 0) {
            state.SkipWithError("frames lost");
            return;
        }
    }
    state.SetLabel(on_direct ? "direct" : "relayed");
    state.SetBytesProcessed(static_cast<std::int64_t>(*bytes));
    state.SetItemsProcessed(*frames);
}
BENCHMARK(BM_VideoStreamDirectAndRelayed)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
