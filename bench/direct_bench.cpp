// The direct path on loopback, on real time: from the host's offer to an installed
// direct connection, and one video-like stream (a frame per lane stream, as the video
// lanes send it) over that connection.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "direct/direct_pair.hpp"
#include "link/glue/quic_lane_connection.hpp"
#include "link/lanes/open_lane.hpp"

namespace {

namespace asio = boost::asio;
using namespace tovrick;
using namespace tovrick::link;
using namespace tovrick::link::direct_test;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameBytes = 40000;  // a 60 fps stream at about 19 Mbit/s
constexpr int kFramesPerRound = 60;

template <class Done>
bool run_until(DirectPair& pair, Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        pair.io.restart();
        pair.io.run_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool established(const DirectPair& pair) { return pair.host.direct() && pair.controller.direct(); }

void BM_OfferToDirectPath(benchmark::State& state) {
    for (auto _ : state) {
        DirectPair pair(std::make_shared<SteadyLaneClock>());
        const auto start = Clock::now();
        pair.start_sessions();
        if (!run_until(pair, [&] { return established(pair); })) {
            state.SkipWithError("no direct path");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_OfferToDirectPath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

asio::awaitable<void> send_frames(std::shared_ptr<quic::Connection> connection, std::shared_ptr<LaneClock> clock,
                                  int frames, std::shared_ptr<int> failed) {
    QuicLaneConnection lanes(connection);
    const std::vector<std::uint8_t> frame(kFrameBytes, 0x5a);
    for (int i = 0; i < frames; ++i) {
        auto lane = co_await open_lane(lanes, *clock, kSessionId, LaneKind::video(0));
        if (!lane) {
            ++*failed;
            co_return;
        }
        auto written = co_await (*lane)->write_all(frame);
        if (!written) ++*failed;
        (*lane)->finish();
    }
}

asio::awaitable<void> receive_frames(LaneSet* lanes, std::shared_ptr<std::size_t> bytes, std::shared_ptr<int> frames) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (auto lane = co_await lanes->video[0].receive()) {
        for (;;) {
            auto n = co_await lane->incoming.stream->read_some(buffer);
            if (!n || *n == 0) break;
            *bytes += *n;
        }
        ++*frames;
    }
}

void BM_VideoStreamOnDirectPath(benchmark::State& state) {
    auto clock = std::make_shared<SteadyLaneClock>();
    DirectPair pair(clock);
    pair.start_sessions();
    if (!run_until(pair, [&] { return established(pair); })) {
        state.SkipWithError("no direct path");
        return;
    }
    auto bytes = std::make_shared<std::size_t>(0);
    auto frames = std::make_shared<int>(0);
    auto failed = std::make_shared<int>(0);
    pair.controller.tasks.spawn(receive_frames(&pair.controller.lanes, bytes, frames));
    int expected = 0;
    for (auto _ : state) {
        expected += kFramesPerRound;
        pair.host.tasks.spawn(send_frames(pair.host.direct(), clock, kFramesPerRound, failed));
        if (!run_until(pair, [&] { return *frames >= expected || *failed > 0; }) || *failed > 0) {
            state.SkipWithError("frames lost on the direct path");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(*bytes));
    state.SetItemsProcessed(*frames);
}
BENCHMARK(BM_VideoStreamOnDirectPath)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
