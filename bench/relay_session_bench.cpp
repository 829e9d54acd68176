// Sealed session messages per second through a real tovrick-relay on loopback on one
// session of the host engine: each message goes into the session's send queue, the
// engine's control writer seals it and writes it under the writer's guard, the
// controller's merge opens it and the receive filter decodes it. Over WebSocket and QUIC,
// with the relay in this process and as a process of its own; bench_relay has the bare
// relay throughput of the same server beside it.
#include <benchmark/benchmark.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "engine_session.hpp"
#include "link/session/receive_filter.hpp"
#include "relay_process.hpp"

namespace {

using namespace tovrick;
using namespace tovrick::link;
using namespace tovrick::link::e2e;

constexpr int kBatch = 256;

struct SessionRig {
    RelayWorld world;
    EngineSession session{world};

    explicit SessionRig(Transport transport) : world(transport) {}
    SessionRig(Transport transport, const bench::RelayProcess& relay)
        : world(transport, relay.wss.port(), relay.fingerprint) {}

    // Ordered frames wait while the queue holds as many as it takes.
    awaitable<void> send(const proto::HostFrame& frame) {
        for (int i = 0; i < kBatch; ++i) {
            for (;;) {
                auto queued = enqueue_frame(*session.link().queue, queued_frame_of(frame));
                if (queued) break;
                if (queued.error() != EnqueueError::Full) throw std::runtime_error("the send queue closed");
                co_await yield_to_writers();
            }
        }
    }
    awaitable<void> receive() {
        for (int i = 0; i < kBatch; ++i) {
            auto m = co_await receive_session_message<proto::HostMsg>(*session.controller->control->merge,
                                                                      FrameClass::Control);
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
        rig.world.run([&]() -> awaitable<void> { co_await (rig.send(frame) && rig.receive()); });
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
