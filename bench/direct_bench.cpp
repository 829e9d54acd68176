// The direct path on loopback, on real time: from the host's offer to an installed
// direct connection, and one video-like stream (a frame per lane stream, as the video
// lanes send it) over that connection.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "direct/direct_pair.hpp"
#include "link/glue/quic_lane_connection.hpp"
#include "link/lanes/open_lane.hpp"
#include "video_frames.hpp"

namespace {

namespace asio = boost::asio;
using namespace tovrick;
using namespace tovrick::link;
using namespace tovrick::link::direct_test;
using namespace tovrick::bench;
using Clock = std::chrono::steady_clock;

// Each benchmark here builds a DirectPair, starts its sessions and drives the pair's io context
// with run_until until this check holds; a direct connection at one end alone isn't enough. The
// first times only that setup, with a new pair for each iteration. The second leaves setup
// untimed, then sends rounds of frames from host to controller over one connection and waits for
// each round to arrive.
bool established(const DirectPair& pair) { return pair.host.direct() && pair.controller.direct(); }

void BM_OfferToDirectPath(benchmark::State& state) {
    for (auto _ : state) {
        DirectPair pair(std::make_shared<SteadyClock>());
        const auto start = Clock::now();
        pair.start_sessions();
        if (!run_until(pair.io, [&] { return established(pair); })) {
            state.SkipWithError("no direct path");
            return;
        }
        // Reported by hand, so building the pair before the clock starts and tearing it down
        // afterwards stay out of the result.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_OfferToDirectPath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_VideoStreamOnDirectPath(benchmark::State& state) {
    auto clock = std::make_shared<SteadyClock>();
    DirectPair pair(clock);
    pair.start_sessions();
    if (!run_until(pair.io, [&] { return established(pair); })) {
        state.SkipWithError("no direct path");
        return;
    }
    auto bytes = std::make_shared<std::size_t>(0);
    auto frames = std::make_shared<int>(0);
    auto failed = std::make_shared<int>(0);
    // One receiver serves all rounds, so its frame count never restarts; expected grows with it,
    // and the third round waits for three times kFramesPerRound.
    pair.controller.tasks.spawn(receive_frames(&pair.controller.lanes, bytes, frames));
    int expected = 0;
    for (auto _ : state) {
        expected += kFramesPerRound;
        pair.host.tasks.spawn(
            send_frames(std::make_shared<QuicLaneConnection>(pair.host.direct()), clock, kSessionId, kFramesPerRound, failed));
        // A failed send also ends the wait, and run_until then succeeds, so the failure count is
        // tested again afterwards.
        if (!run_until(pair.io, [&] { return *frames >= expected || *failed > 0; }) || *failed > 0) {
            state.SkipWithError("frames lost on the direct path");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(*bytes));
    state.SetItemsProcessed(*frames);
}
BENCHMARK(BM_VideoStreamOnDirectPath)->Unit(benchmark::kMillisecond);

}  // namespace
