// Sealed session messages per second through a real tovrick-relay on loopback on one
// session: the host seals each message and writes it under the writer's guard, the
// controller's merge opens it and the receive filter decodes it. Over WebSocket and QUIC,
// with the relay in this process and as a process of its own; bench_relay has the bare
// relay throughput of the same server beside it.
#include <benchmark/benchmark.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "link/glue/lane_stream_writer.hpp"
#include "link/session/receive_filter.hpp"
#include "relay_process.hpp"
#include "relay_session_rig.hpp"

namespace {

using namespace tovrick;
using namespace tovrick::link;
using namespace tovrick::link::e2e;

constexpr int kBatch = 256;

struct SessionRig {
    RelayWorld world;
    std::optional<Session> session;
    std::unique_ptr<MergedLane> merge;
    std::unique_ptr<LaneStreamWriter> writer;
    std::unique_ptr<FrameSealer> sealer;
    SteadyClock clock;

    explicit SessionRig(Transport transport) : world(transport) { open(); }
    SessionRig(Transport transport, const bench::RelayProcess& relay)
        : world(transport, relay.wss.port(), relay.fingerprint) {
        open();
    }

    void open() {
        world.run([&]() -> awaitable<void> {
            session.emplace(co_await open_session(world, std::nullopt, true));
            End& host = session->host;
            End& controller = session->controller;
            merge = std::make_unique<MergedLane>(world, MergeLane{MergeLane::Kind::Control},
                                                 opener_of(std::move(controller.keys->control.opener)), std::nullopt,
                                                 std::move(controller.control_in));
            writer = std::make_unique<LaneStreamWriter>(std::move(host.control_out));
            sealer = sealer_of(std::move(host.keys->control.sealer));
        });
    }

    awaitable<void> send(const proto::Bytes& frame) {
        for (int i = 0; i < kBatch; ++i) {
            auto sealed = sealer->seal_frame(frame);
            auto written = co_await watch_session_writer(*writer, std::move(*sealed), clock);
            if (!written) throw std::runtime_error(written.error().text());
        }
    }
    awaitable<void> receive() {
        for (int i = 0; i < kBatch; ++i) {
            auto m = co_await receive_session_message<proto::HostMsg>(*merge->merge, FrameClass::Control);
            if (!m || !*m) throw std::runtime_error("the lane failed");
        }
    }
};

// The relay process runs on this many threads.
constexpr unsigned kRelayThreads = 4;

void sealed_messages(benchmark::State& state, SessionRig& rig) {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto frame = proto::encode_host_frame(
        proto::host_msg::Chat{"host", std::string(static_cast<std::size_t>(state.range(0)), 'x')});
    for (auto _ : state) {
        rig.world.run([&]() -> awaitable<void> { co_await (rig.send(*frame.frame) && rig.receive()); });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch *
                            static_cast<std::int64_t>(frame.frame->size()));
}

void BM_SealedMessages(benchmark::State& state, Transport transport) {
    SessionRig rig(transport);
    sealed_messages(state, rig);
}

void BM_SealedMessagesThroughProcess(benchmark::State& state, Transport transport) {
    const bench::RelayProcess relay(kRelayThreads);
    SessionRig rig(transport, relay);
    sealed_messages(state, rig);
}

}  // namespace

BENCHMARK_CAPTURE(BM_SealedMessages, wss, Transport::WebSocket)->Arg(64)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SealedMessages, quic, Transport::Quic)->Arg(64)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SealedMessagesThroughProcess, wss, Transport::WebSocket)
    ->Arg(64)
    ->Arg(8192)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SealedMessagesThroughProcess, quic, Transport::Quic)
    ->Arg(64)
    ->Arg(8192)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
