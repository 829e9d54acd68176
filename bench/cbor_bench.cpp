// Decoding protocol records next to libcbor's cbor_load on the same bytes, both timed in
// one run with their allocations per record: libcbor builds a generic tree, we build the
// records themselves. Also encoding, and a 1 MiB byte string next to a plain memcpy.

#include <benchmark/benchmark.h>
#include <cbor.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "allocation_count.hpp"
#include "proto/cbor_codec.hpp"
#include "protocol_records.hpp"

namespace cbor = tovrick::proto::cbor;
using tovrick::bench::allocation_count;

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

// The bytes of one record and our decoder for it; false when it does not decode.
struct Record {
    cbor::Bytes bytes;
    std::function<bool(std::span<const std::uint8_t>)> decode;
};

Record record(int which) {
    using namespace tovrick::proto;
    Record r;
    switch (which) {
        case 0:
            r.bytes = cbor::to_bytes(typical());
            r.decode = [](auto b) { return cbor::decode<std::vector<Display>>(b).has_value(); };
            break;
        case 1:
            encode_controller_msg(tovrick::bench::input_batch(), r.bytes);
            r.decode = [](auto b) { return std::holds_alternative<ControllerMsg>(decode_controller_msg(b)); };
            break;
        default:
            encode_host_msg(tovrick::bench::hello_with_four_displays(), r.bytes);
            r.decode = [](auto b) { return std::holds_alternative<HostMsg>(decode_host_msg(b)); };
            break;
    }
    return r;
}

bool libcbor_load(std::span<const std::uint8_t> bytes) {
    cbor_load_result result;
    cbor_item_t* item = cbor_load(bytes.data(), bytes.size(), &result);
    if (!item) return false;
    benchmark::DoNotOptimize(item);
    cbor_decref(&item);
    return result.error.code == CBOR_ERR_NONE;
}

// Rounds of `kBatch` decodes each way, alternating so both see the same machine load.
void BM_DecodeVsLibcbor(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 1000;
    const Record rec = record(static_cast<int>(state.range(0)));
    double ours_s = 0, theirs_s = 0;
    std::size_t ours_allocs = 0, theirs_allocs = 0;
    auto timed = [](auto&& decode, std::span<const std::uint8_t> bytes, double& seconds, std::size_t& allocs) {
        const std::size_t before = allocation_count();
        const auto start = Clock::now();
        bool ok = true;
        for (int i = 0; i < kBatch; ++i) ok &= decode(bytes);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        allocs += allocation_count() - before;
        return ok;
    };
    for (auto _ : state) {
        if (!timed(rec.decode, rec.bytes, ours_s, ours_allocs)) state.SkipWithError("our decode failed");
        if (!timed(libcbor_load, rec.bytes, theirs_s, theirs_allocs)) state.SkipWithError("cbor_load failed");
    }
    const double records = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ours_MBps"] = records * static_cast<double>(rec.bytes.size()) / ours_s / 1e6;
    state.counters["libcbor_MBps"] = records * static_cast<double>(rec.bytes.size()) / theirs_s / 1e6;
    state.counters["vs_libcbor"] = theirs_s / ours_s;
    if (tovrick::bench::allocations_counted()) {
        state.counters["ours_allocs"] = static_cast<double>(ours_allocs) / records;
        state.counters["libcbor_allocs"] = static_cast<double>(theirs_allocs) / records;
    }
    state.counters["bytes"] = static_cast<double>(rec.bytes.size());
}
BENCHMARK(BM_DecodeVsLibcbor)->ArgName("record")->Arg(0)->Arg(1)->Arg(2);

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
