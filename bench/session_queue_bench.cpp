// enqueue_frame from 1, 4 and 8 producer threads against one writer coroutine:
// frames per second and the 99th percentile of one call, next to a bare locked deque
// fed the same way.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "link/queue/session_queue.hpp"

namespace tl = tovrick::link;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFramesPerProducer = 20000;
constexpr std::size_t kFrameBytes = 120;  // a typical small control message

tl::SharedFrame make_frame() {
    return std::make_shared<const tovrick::proto::Bytes>(tovrick::proto::Bytes(kFrameBytes, 0x5a));
}

// Runs `producers` threads that each push kFramesPerProducer frames through `push`
// (retrying while it refuses), timing every call; returns the call durations.
template <class Push>
std::vector<std::int64_t> run_producers(int producers, Push push) {
    std::vector<std::vector<std::int64_t>> per_thread(producers);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            auto& times = per_thread[p];
            times.reserve(kFramesPerProducer * 2);
            const auto frame = make_frame();
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (int i = 0; i < kFramesPerProducer;) {
                const auto t0 = Clock::now();
                const bool accepted = push(frame);
                times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
                if (accepted) {
                    ++i;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    go.store(true, std::memory_order_release);
    for (auto& t : threads) t.join();
    std::vector<std::int64_t> all;
    for (auto& v : per_thread) all.insert(all.end(), v.begin(), v.end());
    return all;
}

void report(benchmark::State& state, std::vector<std::int64_t>& call_ns, std::int64_t frames) {
    std::sort(call_ns.begin(), call_ns.end());
    state.counters["p99_ns"] = static_cast<double>(call_ns[call_ns.size() * 99 / 100]);
    state.counters["refused"] = static_cast<double>(static_cast<std::int64_t>(call_ns.size()) - frames);
    state.SetItemsProcessed(frames);
}

void BM_EnqueueFrame(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    std::vector<std::int64_t> call_ns;
    std::int64_t frames = 0;
    for (auto _ : state) {
        boost::asio::io_context io;
        auto guard = boost::asio::make_work_guard(io);
        std::optional<tl::SessionQueueHandle> handle{
            tl::SessionQueueHandle(std::make_shared<tl::SessionQueue>(io.get_executor()))};
        const auto queue = handle->queue();
        std::int64_t taken = 0;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                while (co_await tl::take_session_frame(*queue, tl::FrameClass::Control)) ++taken;
                guard.reset();
            },
            boost::asio::detached);
        const auto start = Clock::now();
        std::thread writer([&] { io.run(); });
        auto times = run_producers(producers, [&](const tl::SharedFrame& frame) {
            return enqueue_frame(*handle, {tovrick::proto::SendClass::Ordered, 0, tl::FrameClass::Control, frame})
                .has_value();
        });
        handle.reset();
        writer.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        call_ns.insert(call_ns.end(), times.begin(), times.end());
        frames += taken;
    }
    report(state, call_ns, frames);
}

// The same traffic through a mutex-guarded deque bounded at 32, drained by a thread.
void BM_BareLockedDeque(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    std::vector<std::int64_t> call_ns;
    std::int64_t frames = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::deque<tl::SharedFrame> deque;
        std::atomic<bool> done{false};
        std::int64_t taken = 0;
        const auto start = Clock::now();
        std::thread writer([&] {
            while (true) {
                std::unique_lock lock(mutex);
                if (!deque.empty()) {
                    deque.pop_front();
                    ++taken;
                } else if (done.load()) {
                    return;
                } else {
                    lock.unlock();
                    std::this_thread::yield();
                }
            }
        });
        auto times = run_producers(producers, [&](const tl::SharedFrame& frame) {
            const std::lock_guard lock(mutex);
            if (deque.size() >= tl::kMaxOrderedFrames) return false;
            deque.push_back(frame);
            return true;
        });
        done = true;
        writer.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        call_ns.insert(call_ns.end(), times.begin(), times.end());
        frames += taken;
    }
    report(state, call_ns, frames);
}

}  // namespace

BENCHMARK(BM_EnqueueFrame)->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLockedDeque)->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
