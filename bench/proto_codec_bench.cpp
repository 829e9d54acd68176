// Encode and decode of the two hot session records: an input batch and a host hello.

#include <benchmark/benchmark.h>

#include "protocol_records.hpp"

namespace {

using namespace tovrick::proto;
using tovrick::bench::hello_with_four_displays;
using tovrick::bench::input_batch;

void BM_EncodeInputBatch(benchmark::State& state) {
    const auto message = input_batch();
    Bytes out;
    for (auto _ : state) {
        out.clear();
        encode_controller_msg(message, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeInputBatch(benchmark::State& state) {
    Bytes body;
    encode_controller_msg(input_batch(), body);
    for (auto _ : state) {
        auto decoded = decode_controller_msg(body);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeHostHello(benchmark::State& state) {
    const auto message = hello_with_four_displays();
    Bytes out;
    for (auto _ : state) {
        out.clear();
        encode_host_msg(message, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeHostHello(benchmark::State& state) {
    Bytes body;
    encode_host_msg(hello_with_four_displays(), body);
    for (auto _ : state) {
        auto decoded = decode_host_msg(body);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EncodeInputBatch);
BENCHMARK(BM_DecodeInputBatch);
BENCHMARK(BM_EncodeHostHello);
BENCHMARK(BM_DecodeHostHello);

}  // namespace
