/*
 * Pins how typed pairing codes are cleaned up, accepted or refused, down to the exact bytes of
 * non-ASCII input.
 */
#include "proto/pairing_code.hpp"

#include <gtest/gtest.h>

namespace tovrick::proto {
namespace {

using Opt = std::optional<std::string>;

TEST(PairingCode, Normalisation) {
    const std::string e_acute = "\xc3\xa9";
    std::string sixty_four;
    // This makes 64 characters but 96 bytes, so the length limit has to count characters.
    for (int i = 0; i < 32; ++i) sixty_four += "a" + e_acute;
    // Inner separators go when six digits remain: 12-34-56 becomes 123456, while 1234 5678 keeps
    // its space. Literals are split after \x80 because a hex escape would swallow the digits that
    // follow.
    const std::pair<std::string, Opt> cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12345", std::nullopt},
        {"12-34-56", "123456"},
        {" 1 2 3 4 5 6 ", "123456"},
        {"123\xe3\x80\x80" "456", "123456"},
        {"abc def", "abc def"},
        {"1234 5678", "1234 5678"},
        {sixty_four, sixty_four},
        {sixty_four + "a", std::nullopt},
        {"abc\tdef", std::nullopt},
        {"\tabcdef\t", "abcdef"},
        {"abc\xc2\x85" "def", std::nullopt},  // U+0085 inside is a control character
        {"abcde\x7f", std::nullopt},
        {"123\xe2\x80\x93" "456", "123\xe2\x80\x93" "456"},
        {"abc\xff" "def", std::nullopt},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(normalize_pairing_code(text), code) << text;
}

TEST(PairingCode, StripSeparators) {
    EXPECT_EQ(strip_code_separators("12 34\xe3\x80\x80" "56-78"), "12345678");
    EXPECT_EQ(strip_code_separators("12a34"), std::nullopt);
    EXPECT_EQ(strip_code_separators(" - "), "");
    EXPECT_EQ(strip_code_separators("123\xe2\x80\x90" "456"), std::nullopt);
}

}  // namespace
}  // namespace tovrick::proto
