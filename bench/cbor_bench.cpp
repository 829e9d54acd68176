// Encoding and decoding a typical record and a 1 MiB byte string, next to a plain
// memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>

#include "proto/cbor_codec.hpp"

namespace cbor = tovrick::proto::cbor;

namespace {

struct Display {
    std::uint32_t id = 0;
    std::string name;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    float scale = 1.0f;
    bool primary = false;
    std::optional<std::uint32_t> refresh;
    static constexpr std::string_view type_name = "Display";
    static auto fields() {
        return std::tuple{cbor::req(&Display::id, "id"),         cbor::req(&Display::name, "name"),
                          cbor::req(&Display::x, "x"),           cbor::req(&Display::y, "y"),
                          cbor::req(&Display::width, "width"),   cbor::req(&Display::height, "height"),
                          cbor::req(&Display::scale, "scale"),   cbor::def_omit(&Display::primary, "primary"),
                          cbor::opt(&Display::refresh, "refresh")};
    }
};

std::vector<Display> typical() {
    std::vector<Display> v;
    for (std::uint32_t i = 0; i < 4; ++i)
        v.push_back(Display{i, "\\\\.\\DISPLAY" + std::to_string(i + 1), static_cast<std::int32_t>(i * 1920), 0, 1920,
                            1080, 1.25f, i == 0, 60});
    return v;
}

void BM_EncodeRecord(benchmark::State& state) {
    const auto displays = typical();
    cbor::Bytes out;
    for (auto _ : state) {
        out.clear();
        cbor::Writer w(out);
        cbor::encode(w, displays);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_EncodeRecord);

void BM_DecodeRecord(benchmark::State& state) {
    const auto bytes = cbor::to_bytes(typical());
    for (auto _ : state) {
        auto v = cbor::decode<std::vector<Display>>(bytes);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeRecord);

constexpr std::size_t kMiB = 1 << 20;

void BM_EncodeBytes1MiB(benchmark::State& state) {
    const cbor::Bytes payload(kMiB, 0x5a);
    cbor::Bytes out;
    out.reserve(kMiB + 16);
    for (auto _ : state) {
        out.clear();
        cbor::Writer(out).bytes(payload);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_EncodeBytes1MiB);

void BM_DecodeBytes1MiB(benchmark::State& state) {
    const auto bytes = cbor::to_bytes(cbor::Bytes(kMiB, 0x5a));
    for (auto _ : state) {
        auto v = cbor::decode<cbor::Bytes>(bytes);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_DecodeBytes1MiB);

void BM_Memcpy1MiB(benchmark::State& state) {
    const cbor::Bytes src(kMiB, 0x5a);
    cbor::Bytes dst(kMiB);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kMiB);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Memcpy1MiB);

}  // namespace

BENCHMARK_MAIN();
