// The console's JSON on its two hot paths, an input request in and a stats event out,
// each next to nlohmann-json's plain parse and dump of the same text.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "link/console/console_out.hpp"
#include "link/console/console_request.hpp"

namespace {

using namespace tovrick::link;

const std::string kInputRequest = R"({"id":41,"cmd":"input","sid":1,"events":[)"
                                  R"({"type":"mouseMove","x":0.25,"y":0.5},)"
                                  R"({"type":"mouseDelta","dx":3,"dy":-2},)"
                                  R"({"type":"key","code":"ShiftLeft","down":true},)"
                                  R"({"type":"wheel","dx":0,"dy":-120},)"
                                  R"({"type":"mouseButton","button":"left","down":false},)"
                                  R"({"type":"mouseMove","x":0.75,"y":0.5,"stream":1},)"
                                  R"({"type":"mouseDelta","dx":-8,"dy":8},)"
                                  R"({"type":"key","code":"ShiftLeft","down":false},)"
                                  R"({"type":"text","text":"hello"},)"
                                  R"({"type":"gamepad","pad":0,"buttons":4096,"leftX":-12000}]})";

ConsoleOut stats_event() {
    return console_out::Event{3, event::Stats{59.94f, 7421.5f, 23.25f, 1.75f, 0.0f, 1920, 1080, 123456, true}};
}

void BM_DecodeInputRequest(benchmark::State& state) {
    for (auto _ : state) {
        auto request = decode_request(kInputRequest);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputRequest.size()));
}

void BM_NlohmannParseInputRequest(benchmark::State& state) {
    for (auto _ : state) {
        auto json = nlohmann::json::parse(kInputRequest);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputRequest.size()));
}

void BM_WriteStatsEvent(benchmark::State& state) {
    const auto message = stats_event();
    for (auto _ : state) {
        auto text = serialize_console_out(message);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NlohmannDumpStatsEvent(benchmark::State& state) {
    const auto json = nlohmann::ordered_json::parse(serialize_console_out(stats_event()));
    for (auto _ : state) {
        auto text = json.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DecodeInputRequest);
BENCHMARK(BM_NlohmannParseInputRequest);
BENCHMARK(BM_WriteStatsEvent);
BENCHMARK(BM_NlohmannDumpStatsEvent);

}  // namespace
