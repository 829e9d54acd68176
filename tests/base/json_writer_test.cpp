#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovrick {
namespace {

std::string f32_text(float v) {
    std::string out;
    append_json_f32(out, v);
    return out;
}

TEST(JsonWriter, FloatsAreShortestRoundTripWithAFractionOnWholeValues) {
    const std::pair<float, const char*> cases[] = {
        {7.5f, "7.5"},
        {2000.0f, "2000.0"},
        {60.0f, "60.0"},
        {1e-7f, "1e-7"},
        {0.1f, "0.1"},
        {-0.25f, "-0.25"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1.0f / 3.0f, "0.33333334"},
        {0.000001f, "0.000001"},
        {1.5e-7f, "1.5e-7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1.25e13f, "1.25e13"},
        {16777216.0f, "16777216.0"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::nanf(""), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(f32_text(value), text) << value;
}

TEST(JsonWriter, FloatTextReadsBackAsTheSameFloat) {
    for (const float v : {0.1f, 123.456f, 3.0e-5f, 9.999999e9f, 2.5e20f, 1.17549435e-38f}) {
        const auto text = f32_text(v);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
    }
}

TEST(JsonWriter, StringsUseShortEscapesLowerCaseHexAndPassUtf8Through) {
    const std::pair<std::string, const char*> cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},
        {"bad\xff" "end", "\"bad\xef\xbf\xbd" "end\""},
    };
    for (const auto& [text, json] : cases) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, json);
    }
}

TEST(JsonWriter, SeparatesMembersAndElementsInNestedContainers) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("a").number(std::uint8_t{1}).key("b").begin_array();
    w.number(-2).begin_object().end_object().begin_array().end_array().null();
    w.end_array().key("c").boolean(false).key("d").raw(R"({"x":1})").key("e").number(UINT64_MAX).end_object();
    EXPECT_EQ(out, R"({"a":1,"b":[-2,{},[],null],"c":false,"d":{"x":1},"e":18446744073709551615})");
}

}  // namespace
}  // namespace tovrick
