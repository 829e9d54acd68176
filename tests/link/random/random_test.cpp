#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "link/random/random.hpp"

namespace tovrick::link::test {
namespace {

TEST(Random, SystemDrawsReachBothEndsAndNothingBeyond) {
    SystemRandom random;
    std::array<int, 3> seen{};
    for (int i = 0; i < 1000; ++i) {
        const std::size_t n = random.below(3);
        ASSERT_LT(n, 3u);
        ++seen[n];
    }
    for (const int count : seen) EXPECT_GT(count, 0);
    EXPECT_EQ(random.below(1), 0u);
}

TEST(Random, ScriptedPlaysItsScriptRoundFoldedIntoTheRange) {
    struct Case {
        std::vector<std::uint64_t> script;
        std::uint64_t high;
        std::vector<std::uint64_t> draws;
    };
    const Case cases[] = {
        {{}, 9, {0, 0}},
        {{2, 5, 7}, 9, {2, 5, 7, 2}},
        {{2, 5, 7}, 3, {2, 1, 3, 2}},
        {{7}, 0, {0}},
        {{std::numeric_limits<std::uint64_t>::max()}, std::numeric_limits<std::uint64_t>::max(),
         {std::numeric_limits<std::uint64_t>::max()}},
    };
    for (const auto& c : cases) {
        ScriptedRandom random(c.script);
        std::vector<std::uint64_t> drawn;
        for (std::size_t i = 0; i < c.draws.size(); ++i) drawn.push_back(random.uniform(c.high));
        EXPECT_EQ(drawn, c.draws) << "high " << c.high;
    }
}

}  // namespace
}  // namespace tovrick::link::test
