// Sealed session messages per second through a real tovrick-relay on loopback on one
// session: the host seals each message and writes it under the writer's guard, the
// controller's merge opens it and the receive filter decodes it. Over WebSocket and QUIC;
// bench_relay has the bare relay throughput of the same server beside it.
#include <benchmark/benchmark.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "link/glue/lane_stream_writer.hpp"
#include "link/session/receive_filter.hpp"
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
    SteadyWriterClock clock;

    explicit SessionRig(Transport transport) : world(transport) {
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

void sealed_messages(benchmark::State& state, Transport transport) {
    using namespace boost::asio::experimental::awaitable_operators;
    SessionRig rig(transport);
    const auto frame = proto::encode_host_frame(
        proto::host_msg::Chat{"host", std::string(static_cast<std::size_t>(state.range(0)), 'x')});
    for (auto _ : state) {
        rig.world.run([&]() -> awaitable<void> { co_await (rig.send(*frame.frame) && rig.receive()); });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch *
                            static_cast<std::int64_t>(frame.frame->size()));
}

void BM_SealedMessagesWss(benchmark::State& state) { sealed_messages(state, Transport::WebSocket); }
void BM_SealedMessagesQuic(benchmark::State& state) { sealed_messages(state, Transport::Quic); }

}  // namespace

BENCHMARK(BM_SealedMessagesWss)->Arg(64)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealedMessagesQuic)->Arg(64)->Arg(8192)->Unit(benchmark::kMillisecond);
