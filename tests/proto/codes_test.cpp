/*
 * Checks how numeric codes are grouped for display, how pairing codes are drawn from random words,
 * and how hex is written and parsed. Drawing is tested with fixed words for exact results, and
 * with new_pairing_code, which takes no words, only for its form.
 */
#include "proto/codes.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "proto/hex.hpp"

namespace tovrick::proto {
namespace {

// Up to six digits are padded with zeros to two groups of three. Seven or eight digits split after
// the third, and nine or ten form three groups, with the tenth digit joining the last.
TEST(FormatCode, GroupsByValue) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "000 000"},         {5, "000 005"},           {123456, "123 456"},
        {1234567, "123 4567"},  {99999999, "999 99999"},  {100000000, "100 000 000"},
        {987654321, "987 654 321"}, {4294967295u, "429 496 7295"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(format_code(code), text) << code;
}

TEST(PairingCode, DrawIsAPureFunctionOfTheWords) {
    // at() throws past the end of the list, so a draw that asks for more words than given fails
    // the test.
    auto draw = [](std::vector<std::uint32_t> words) {
        std::size_t i = 0;
        return draw_pairing_code([&] { return words.at(i++); });
    };
    EXPECT_EQ(draw({0}), "000000");
    // 0x80000000 * 10^6 has upper half 500000 and lower half 0: no second word.
    EXPECT_EQ(draw({0x80000000u}), "500000");
    // The lower half is 4293967296, exactly 2^32 - 10^6. Adding at most 999999 can't carry, so one
    // word is enough.
    EXPECT_EQ(draw({0xFFFFFFFFu}), "999999");
    // 4294 * 10^6 leaves a lower half of 4294000000, above the zone: a second word
    // decides the carry, which needs its upper half to reach 967296.
    EXPECT_EQ(draw({4294, 0}), "000000");
    // The second upper half is 999999, and 4294000000 + 999999 passes 2^32, so the carry turns 0
    // into 1.
    EXPECT_EQ(draw({4294, 0xFFFFFFFFu}), "000001");
    EXPECT_EQ(draw({4294, 0xF7A0B5EDu}), "000000");  // upper half 967295
    EXPECT_EQ(draw({4294, 0xF7A0B5EEu}), "000001");  // upper half 967296
}

TEST(PairingCode, AlwaysSixDigits) {
    for (int i = 0; i < 200; ++i) {
        const auto code = new_pairing_code();
        // Small numbers must keep their leading zeros.
        ASSERT_EQ(code.size(), 6u);
        for (char c : code) ASSERT_TRUE(c >= '0' && c <= '9');
    }
}

TEST(Hex, LowerCaseDigitsAndStrictParse) {
    EXPECT_EQ(to_hex({}), "");
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(to_hex(bytes), "0aff");

    const std::string digits(64, 'a');
    // Surrounding whitespace is trimmed and both cases are accepted. The 62 zeros fill bytes 0 to
    // 30, and "Ff" is the last byte.
    const auto parsed = parse_sha256_hex("  " + std::string(62, '0') + "Ff\n");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)[31], 0xFF);
    EXPECT_EQ((*parsed)[0], 0x00);
    EXPECT_TRUE(parse_sha256_hex(digits).has_value());
    EXPECT_FALSE(parse_sha256_hex(std::string(63, 'a')).has_value());
    EXPECT_FALSE(parse_sha256_hex(std::string(65, 'a')).has_value());
    // The length is right at 64, so it is the g that is refused; in the next line it is the inner
    // space.
    EXPECT_FALSE(parse_sha256_hex(std::string(62, 'a') + "g0").has_value());
    EXPECT_FALSE(parse_sha256_hex(std::string(31, 'a') + " " + std::string(32, 'a')).has_value());
}

}  // namespace
}  // namespace tovrick::proto
