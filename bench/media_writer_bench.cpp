// Video frames per second and bytes per second that the host engine's media writer puts
// through a real tovrick-relay on loopback (one sealed frame stream per frame, read to
// its end by the controller), next to the same frames written bare on relayed lane
// streams by hand, over WebSocket and QUIC.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/doorbell.hpp"

#include "engine_session.hpp"
#include "lane_reads.hpp"

namespace {

using namespace tovrick;
using namespace tovrick::link;
using namespace tovrick::link::e2e;

constexpr int kBatch = 64;

struct FramesRig {
    RelayWorld world;
    std::vector<SharedBytes> batch;
    std::size_t frame_bytes = 0;

    FramesRig(Transport transport, std::size_t payload) : world(transport) {
        for (std::uint32_t seq = 0; seq < kBatch; ++seq) {
            MediaHeader header;
            header.seq = seq;
            batch.push_back(std::make_shared<const Bytes>(build_length_frame(header.encode(), Bytes(payload, 7))));
        }
        frame_bytes = batch.front()->size();
    }

    // Takes each of `kBatch` video streams as it comes and reads them all to their ends
    // side by side, as the controller's merge does (a lane holds only 16 untaken streams),
    // on the strand the QUIC streams belong to; the bytes they carried.
    awaitable<std::size_t> receive(LaneSet& controller) {
        struct Reads {
            std::size_t bytes = 0;
            int left = kBatch;
            DoorbellPtr bell;
        };
        auto reads = std::make_shared<Reads>();
        reads->bell = std::make_shared<Doorbell>(world.ctx.get_executor());
        for (int i = 0; i < kBatch; ++i) {
            auto lane = co_await controller.video[0].receive();
            if (!lane) throw std::runtime_error("the video lane ended");
            boost::asio::co_spawn(world.strand, read_to_end(std::move(lane->stream), reads), boost::asio::detached);
        }
        while (reads->left > 0) co_await reads->bell->wait();
        co_return reads->bytes;
    }

    template <class Reads>
    static awaitable<void> read_to_end(LaneRecvPtr stream, std::shared_ptr<Reads> reads) {
        reads->bytes += co_await read_lane_to_end(std::move(stream));
        --reads->left;
        reads->bell->ring();
    }
};

// The engine's session: its writer takes the frames from the stream's channel.
struct WriterRig : FramesRig {
    EngineSession session{world};

    WriterRig(Transport transport, std::size_t payload) : FramesRig(transport, payload) {}

    awaitable<void> feed() {
        const FrameSender& frames = *session.link().video_frames[0];
        for (const auto& frame : batch) co_await offer_frame(frames, frame);
    }
    awaitable<std::size_t> receive() {
        auto bytes = co_await FramesRig::receive(*session.controller->set);
        // What the controller's acknowledgements do on the host.
        session.link().histories[0]->release_through(kBatch - 1);
        co_return bytes;
    }
};

// The same frames without the writer: a lane stream each, written bare, finished.
struct BareRig : FramesRig {
    std::optional<Session> session;

    BareRig(Transport transport, std::size_t payload) : FramesRig(transport, payload) {
        world.run([&]() -> awaitable<void> { session.emplace(co_await open_session(world, std::nullopt, true)); });
    }

    awaitable<void> write_bare() {
        End& host = session->host;
        const LaneKind kind = video_lane(0);
        for (const auto& frame : batch) {
            auto lane = co_await lane_of(world, host, kind);
            auto written = co_await lane->write_all(*frame);
            if (!written) throw std::runtime_error(written.error().text());
            lane->finish();
        }
    }
    awaitable<std::size_t> receive() { return FramesRig::receive(*session->controller.set); }
};

void count(benchmark::State& state, const FramesRig& rig) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch *
                            static_cast<std::int64_t>(rig.frame_bytes));
}

void writer_frames(benchmark::State& state, Transport transport) {
    using namespace boost::asio::experimental::awaitable_operators;
    WriterRig rig(transport, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        rig.world.run([&]() -> awaitable<void> {
            auto received = co_await (rig.feed() && rig.receive());
            benchmark::DoNotOptimize(received);
        });
    }
    count(state, rig);
}

void bare_frames(benchmark::State& state, Transport transport) {
    using namespace boost::asio::experimental::awaitable_operators;
    BareRig rig(transport, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        rig.world.run([&]() -> awaitable<void> {
            auto received = co_await (rig.write_bare() && rig.receive());
            benchmark::DoNotOptimize(received);
        });
    }
    count(state, rig);
}

void BM_MediaWriterFramesWss(benchmark::State& state) { writer_frames(state, Transport::WebSocket); }
void BM_MediaWriterFramesQuic(benchmark::State& state) { writer_frames(state, Transport::Quic); }
void BM_BareRelayedFramesWss(benchmark::State& state) { bare_frames(state, Transport::WebSocket); }
void BM_BareRelayedFramesQuic(benchmark::State& state) { bare_frames(state, Transport::Quic); }

}  // namespace

BENCHMARK(BM_MediaWriterFramesWss)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRelayedFramesWss)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediaWriterFramesQuic)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRelayedFramesQuic)->Arg(16384)->Arg(262144)->Unit(benchmark::kMillisecond);
