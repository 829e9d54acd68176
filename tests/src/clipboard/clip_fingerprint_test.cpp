#include "clipboard/clip_fingerprint.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tovrick::clipboard {
namespace {

// Python hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 both keys are 0.
std::vector<std::uint64_t> python_hashes(const std::vector<std::string>& inputs) {
    std::string command = "PYTHONHASHSEED=0 python3 -c \"import sys; [print(hash(bytes.fromhex(h)) % 2**64) for h "
                          "in sys.argv[1:]]\"";
    for (const auto& input : inputs) {
        std::string hex = " '";
        for (unsigned char c : input) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", c);
            hex += digits;
        }
        command += hex + "'";
    }
    FILE* out = ::popen(command.c_str(), "r");
    std::vector<std::uint64_t> hashes;
    unsigned long long value = 0;
    while (out && std::fscanf(out, "%llu", &value) == 1) hashes.push_back(value);
    if (out) ::pclose(out);
    return hashes;
}

TEST(ClipFingerprint, SipHashMatchesAnIndependentImplementation) {
    std::vector<std::string> inputs;
    for (std::size_t n = 1; n <= 17; ++n) inputs.push_back(std::string(n, '\0'));
    for (auto& input : inputs)  // Python gives the empty string 0, so it is left out
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(0x30 + 11 * i);
    inputs.push_back(std::string(1000, '\xe9'));
    const auto expected = python_hashes(inputs);
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SipHasher13 whole;
        whole.write(inputs[i]);
        SipHasher13 pieces;  // the same bytes written in uneven parts
        for (std::size_t at = 0; at < inputs[i].size(); at += 3) pieces.write(std::string_view(inputs[i]).substr(at, 3));
        EXPECT_EQ(whole.finish(), expected[i]) << "length " << inputs[i].size();
        EXPECT_EQ(pieces.finish(), expected[i]) << "length " << inputs[i].size();
    }
}

TEST(ClipFingerprint, FingerprintsAreNeverZeroAndPathsCountByTheirComponents) {
    const auto files = [](std::vector<std::filesystem::path> paths) {
        return clipboard_fingerprint(clip_content::Files{std::move(paths)});
    };
    EXPECT_EQ(files({"/home/u//docs/./a.txt"}), files({"/home/u/docs/a.txt"}));
    EXPECT_NE(files({"/home/u/docs/a.txt"}), files({"home/u/docs/a.txt"}));
    EXPECT_NE(files({"/a/bc"}), files({"/ab/c"}));
    EXPECT_NE(files({"/a", "/b"}), files({"/b", "/a"}));
    EXPECT_EQ(clipboard_fingerprint(clip_content::Text{"x"}), text_fingerprint("x"));
    EXPECT_NE(text_fingerprint("x"), text_fingerprint("y"));
    for (std::uint64_t f : {text_fingerprint(""), text_fingerprint("x"), files({"/"}), image_fingerprint(0, 0, {})})
        EXPECT_EQ(f & 1, 1u);
}

}  // namespace
}  // namespace tovrick::clipboard
