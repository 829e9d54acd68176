// Runs a fuzz target outside libFuzzer, so the gcc builds compile every target and run it
// under their own sanitizers: each file named (or found in a named folder) is one input;
// without a file, a fixed set of generated inputs exercises the target once over.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> inputs_of(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (!std::filesystem::is_directory(arg)) {
            files.push_back(arg);
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(arg))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Lengths around the small headers most targets parse first, bytes from a fixed generator.
void run_generated() {
    std::uint32_t state = 0x9e3779b9u;
    for (const std::size_t size : {0, 1, 2, 3, 4, 7, 8, 16, 33, 64, 255, 1024, 4096}) {
        std::vector<std::uint8_t> input(size);
        for (auto& byte : input) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto files = inputs_of(argc, argv);
    if (files.empty()) {
        run_generated();
        return 0;
    }
    for (const auto& file : files) {
        const auto input = read_file(file);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("ran %zu inputs\n", files.size());
    return 0;
}
