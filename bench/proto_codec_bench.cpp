// Encode and decode of the two hot session records: an input batch and a host hello.

#include <benchmark/benchmark.h>

#include "proto/controller_msg.hpp"
#include "proto/host_msg.hpp"

namespace {

using namespace tovrick::proto;

ControllerMsg input_batch() {
    controller_msg::Input batch{123456789, {}};
    for (int i = 0; i < 10; ++i) {
        switch (i % 5) {
            case 0: batch.events.push_back(input_event::MouseMove{0.25f * (i % 4), 0.5f, 0}); break;
            case 1: batch.events.push_back(input_event::MouseDelta{i, -i}); break;
            case 2: batch.events.push_back(input_event::Key{"ShiftLeft", true}); break;
            case 3: batch.events.push_back(input_event::Wheel{0, -120}); break;
            default: batch.events.push_back(input_event::MouseButton{MouseButton(MouseButtonValue::left), false});
        }
    }
    return batch;
}

HostMsg hello_with_four_displays() {
    HostHello hello{"workstation", "Windows 11 Pro 23H2", "1.0.0", {}, 0,
                    {Codec(CodecValue::H264), Codec(CodecValue::H265)}, Platform(PlatformValue::windows), false,
                    {}, {0}, 4};
    for (std::uint8_t i = 0; i < 4; ++i)
        hello.displays.push_back(DisplayInfo{i, "\\\\.\\DISPLAY" + std::to_string(i + 1), 1920 * i, 0, 1920, 1080, i == 0});
    return host_msg::Hello{hello};
}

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

BENCHMARK_MAIN();
