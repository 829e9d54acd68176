#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace tovrick {
namespace {

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9t\xC3\xA9", true},         // été
        {"\xE4\xB8\xAD\xE6\x96\x87", true},  // 中文
        {"\xF0\x9F\x98\x80", true},          // U+1F600
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
        {"\xC0\xAF", false},                 // overlong '/'
        {"\xE0\x80\xAF", false},             // overlong
        {"\xED\xA0\x80", false},             // surrogate
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
        {"\xC3", false},                     // truncated
        {"\x80", false},                     // lone continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyReplacesBrokenSequences) {
    EXPECT_EQ(to_utf8_lossy("ok"), "ok");
    EXPECT_EQ(to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(to_utf8_lossy("\xE4\xB8" "x"), "\xEF\xBF\xBD" "x");
    EXPECT_EQ(to_utf8_lossy("\xC3\xA9\xC3"), "\xC3\xA9\xEF\xBF\xBD");
}

TEST(Utf8, FirstCharactersCountsScalarValuesNotBytes) {
    EXPECT_EQ(first_characters("abc", 2), "ab");
    EXPECT_EQ(first_characters("ab", 5), "ab");
    EXPECT_EQ(first_characters("\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z", 3), "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ(first_characters("\xff\xfex", 2), "\xff\xfe");
    EXPECT_EQ(first_characters("\xe4\xb8", 1), "\xe4");
}

}  // namespace
}  // namespace tovrick
