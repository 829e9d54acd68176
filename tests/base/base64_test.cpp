#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace tovrick {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, RfcVectorsBothWays) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(base64_encode(bytes(plain)), text);
        const auto decoded = base64_decode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes(plain));
    }
    const std::vector<std::uint8_t> high{0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(high), "+/+/");
    EXPECT_EQ(*base64_decode("+/+/"), high);
}

TEST(Base64, RejectsEverythingOutsideTheStrictForm) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"-_-_", "invalid symbol '-' at offset 0"},
        {"Zm9v_g==", "invalid symbol '_' at offset 4"},
        {"Zm9 v", "invalid symbol ' ' at offset 3"},
        {"Zm9v\n", "invalid symbol 0x0a at offset 4"},
        {"Zm9", "invalid input length"},
        {"Zg", "invalid input length"},
        {"Zg=", "invalid input length"},
        {"Z===", "invalid padding"},
        {"Zg==Zg==", "invalid padding"},
        {"Zh==", "invalid last symbol 'h' at offset 1"},
        {"Zm9=", "invalid last symbol '9' at offset 2"},
    };
    for (const auto& [text, error] : cases) {
        const auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().text(), error) << text;
    }
}

}  // namespace
}  // namespace tovrick
