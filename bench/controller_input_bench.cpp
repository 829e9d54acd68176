// The controller's input path: a console `input` request with 1 and 10 events from
// JSON decoding to the frame in the session's command queue; and a burst of 10000
// mouse deltas while the control writer is blocked, which must collapse into one entry,
// with the time from the release message's push until the writer takes it. The
// request's decoding alone runs beside the first for comparison.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>

#include "link/console/console_requests.hpp"
#include "link/controller/controller_engine.hpp"

namespace tl = tovrick::link;
namespace ev = tovrick::proto::input_event;
using tovrick::proto::controller_msg::Input;

namespace {

std::string input_request(int events) {
    std::string json = R"({"id":1,"cmd":"input","sid":1,"events":[)";
    for (int i = 0; i < events; ++i) {
        json += (i ? "," : "") + std::string(R"({"type":"mouseButton","button":"left","down":)") +
                (i % 2 ? "false" : "true") + "}";
    }
    return json + "]}";
}

void BM_InputRequestToQueuedFrame(benchmark::State& state) {
    boost::asio::io_context io;
    auto queue = std::make_shared<tl::ConsoleQueue>(io.get_executor());
    tl::ConsoleSink sink{queue};
    auto engine = std::make_shared<tl::ControllerEngine>(io.get_executor(), tl::EngineOptions{});
    tl::ConsoleContext context{tl::JsonText{}, engine, std::make_shared<tl::ConsoleRequests>(sink), sink};
    const auto session = tl::new_session_handle(io.get_executor(), nullptr);
    engine->state()->add_session(session);
    const std::string request = input_request(static_cast<int>(state.range(0)));

    for (auto _ : state) {
        engine->handle_console_message(context, request);
        benchmark::DoNotOptimize(tl::take_command_frame(*session.commands).frame);
        while (auto reply = queue->try_take()) queue->release(reply->cost);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["events"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_InputRequestToQueuedFrame)->Arg(1)->Arg(10);

// The decoding alone, to show what the dispatch and the queue add to it.
void BM_DecodeInputRequestOnly(benchmark::State& state) {
    const std::string request = input_request(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tl::decode_request(request));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeInputRequestOnly)->Arg(1)->Arg(10);

void BM_DeltaBurstWhileTheWriterIsBlocked(benchmark::State& state) {
    boost::asio::io_context io;
    double release_ns = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        tl::CommandQueue queue(io.get_executor());
        for (int i = 0; i < 10000; ++i) (void)tl::push_command(queue, Input{static_cast<std::uint64_t>(i), {ev::MouseDelta{1, -1}}});
        entries = queue.with_lock([](const tl::CommandQueueState& s) { return s.entries.size(); });
        const auto pushed = std::chrono::steady_clock::now();
        (void)tl::push_command(queue, Input{10000, {ev::ReleaseAll{}}});
        // The writer wakes: the merged delta, then the release message.
        benchmark::DoNotOptimize(tl::take_command_frame(queue).frame);
        benchmark::DoNotOptimize(tl::take_command_frame(queue).frame);
        release_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - pushed).count();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.counters["entries_after_burst"] = static_cast<double>(entries);
    state.counters["release_ns"] = benchmark::Counter(release_ns, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DeltaBurstWhileTheWriterIsBlocked);

}  // namespace

BENCHMARK_MAIN();
