// Path merges on their hot path: duplicated ordered traffic, and four 60 fps video
// streams with their delivery latency and allocations per frame. Frames carry the
// tests' stand-in seal, so the figures leave out the cipher.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

#include "link/media/le_bytes.hpp"
#include "link/media/media_header.hpp"
#include "link/merge/path_merge.hpp"
#include "../tests/link/merge/merge_fakes.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replaced operator new allocates with malloc; GCC cannot see that once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace tovrick::link {
namespace {

void BM_OrderedMergeDuplicated(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    boost::asio::io_context ctx;
    PathMerge merge(ctx.get_executor(), MergeLane{}, std::make_unique<test::FakeOpener>(false, 0), nullptr);
    const ReaderKind relay = merge.register_reader(false);
    const ReaderKind direct = merge.register_reader(true);
    const Bytes plain(size, 0x42);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        for (const ReaderKind kind : {direct, relay}) {
            ReaderItem item;
            item.kind = kind;
            item.result = test::seal(plain, counter);
            (void)merge.accept_path_frame(std::move(item));
        }
        auto delivered = merge.poll({});
        benchmark::DoNotOptimize(delivered);
        ++counter;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(counter));
    state.SetBytesProcessed(static_cast<std::int64_t>(counter * size));
}
BENCHMARK(BM_OrderedMergeDuplicated)->Arg(64)->Arg(1200)->Arg(16384);

// Four video streams at 60 fps, every frame on both paths; latency is measured from the
// first copy's arrival to its delivery, on the link clock.
void BM_VideoMergeFourStreams(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    boost::asio::io_context ctx;
    const auto clock = std::make_shared<SteadyClock>();
    std::vector<std::unique_ptr<PathMerge>> merges;
    for (std::uint8_t s = 0; s < 4; ++s)
        merges.push_back(std::make_unique<PathMerge>(ctx.get_executor(), MergeLane{MergeLane::Kind::Video, s},
                                                     std::make_unique<test::FakeOpener>(true, 0), nullptr,
                                                     MergeOptions{clock}));
    MediaHeader header;
    header.flags = kVideoKeyframe;
    Bytes plain = header.encode();
    plain.resize(plain.size() + size, 0x17);

    std::uint64_t frames = 0;
    std::uint64_t latency_us = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        for (auto& merge : merges) {
            put_le(plain.data() + 4, frames, 4);
            std::array<Bytes, 2> copies{test::seal(plain, frames), test::seal(plain, frames)};
            const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
            const std::uint64_t arrived = clock->micros();
            for (int path = 0; path < 2; ++path) {
                ReaderItem item;
                item.kind = merge->register_reader(path == 1);
                item.arrival_us = arrived;
                item.result = std::move(copies[static_cast<std::size_t>(path)]);
                (void)merge->accept_path_frame(std::move(item));
            }
            auto delivered = merge->poll(clock->now());
            latency_us += clock->micros() - arrived;
            allocations += g_allocations.load(std::memory_order_relaxed) - before;
            benchmark::DoNotOptimize(delivered);
        }
        ++frames;
    }
    const double per_frame = static_cast<double>(frames * merges.size());
    state.counters["frames_per_s"] = benchmark::Counter(per_frame, benchmark::Counter::kIsRate);
    state.counters["latency_us"] = static_cast<double>(latency_us) / per_frame;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / per_frame;
}
BENCHMARK(BM_VideoMergeFourStreams)->Arg(20000)->Arg(200000);

}  // namespace
}  // namespace tovrick::link
