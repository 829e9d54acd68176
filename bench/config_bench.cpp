// Loading and saving a large config.toml (64 paired controllers, 200 saved devices)
// against a bare toml++ parse of the same text.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "config/comments.hpp"
#include "config/config_file.hpp"
#include "config/settings.hpp"
#include "config/toml_document.hpp"

namespace {

using namespace tovrick::config;
namespace doc = tovrick::config::toml;

const std::string& large_config() {
    static const std::string text = [] {
        std::string t = comment_template(false);
        t += "code = 123456789\nsecret = \"c2VjcmV0c2VjcmV0c2VjcmV0\"\n\n# the host\n[host]\nkey = \"aG9zdGtleQ==\"\n";
        for (int i = 0; i < 64; ++i)
            t += fmt::format("\n# paired {}\n[[host.paired]]\nkey = \"{:064x}\"\nname = \"Controller {}\"\nsince = 2024-01-02T03:04:05Z\n",
                             i, i, i);
        for (int i = 0; i < 200; ++i)
            t += fmt::format("\n[[device]]\ncode = \"Y29kZQ{:04}\"\nalias = \"Device {}\"  # mine\nname = \"host-{}\"\nos = \"windows\"\n"
                             "last_used = {}\nquality = {{ fps = 60, bitrate = 8000, codec = \"h264\" }}\n",
                             i, i, i, 1700000000 + i);
        return t;
    }();
    return text;
}

void BM_TomlppParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(doc::parse_values(large_config()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large_config().size()));
}
BENCHMARK(BM_TomlppParse);

void BM_LoadSettingsRecord(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(settings_from(*doc::parse_values(large_config())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large_config().size()));
}
BENCHMARK(BM_LoadSettingsRecord);

void BM_LoadDocument(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(doc::Document::parse(large_config()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large_config().size()));
}
BENCHMARK(BM_LoadDocument);

// The update procedure's work without the disk: parse, set a key, render.
void BM_SaveDocument(benchmark::State& state) {
    for (auto _ : state) {
        auto document = doc::Document::parse(large_config());
        set_config_value(*document, "theme", "dark", [] { return std::string("# theme\n"); });
        benchmark::DoNotOptimize(document->render());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large_config().size()));
}
BENCHMARK(BM_SaveDocument);

}  // namespace
