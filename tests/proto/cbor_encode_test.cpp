#include <gtest/gtest.h>

#include <limits>

#include "cbor_test_types.hpp"
#include "hex_bytes.hpp"

namespace tovrick::proto::cbor {
namespace {

using namespace testing_types;
using testing_hex::hex;

TEST(CborEncode, RecordsEnumsAndScalarsUseTheShortestForms) {
    const std::pair<Bytes, const char*> cases[] = {
        // A trailing absent optional is left out; present, the array grows.
        {to_bytes(Shape{Circle{5, std::nullopt}}), "82028105"},
        {to_bytes(Shape{Circle{5, 9}}), "8202820509"},
        // An absent optional before a present field is written as null.
        {to_bytes(Shape{Rect{7, 9, std::nullopt, {0xaa, 0xbb}}}), "82038407" "09f642aabb"},
        // A variant without fields; variant numbers 22 and 24.
        {to_bytes(Shape{Blank{}}), "821680"},
        // Defaults left out while nothing later is present, written when it is.
        {to_bytes(Shape{Wide{1.5f, false, 0}}), "821818" "81fa3fc00000"},
        {to_bytes(Shape{Wide{1.5f, true, 0}}), "821818" "82fa3fc00000f5"},
        {to_bytes(Shape{Wide{1.5f, false, 3}}), "821818" "83fa3fc00000f403"},
        // A map record counts only the present keys, in ascending order.
        {to_bytes(Handshake{1, "x", std::nullopt, 4}), "a3" "0001" "016178" "0304"},
        {to_bytes(OpenColour::from_wire(7)), "07"},
        {to_bytes(OpenColour{Colour::blue}), "02"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(hex(bytes), expected);
}

TEST(CborEncode, IntegerHeads) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "00"},
        {23, "17"},
        {24, "1818"},
        {255, "18ff"},
        {256, "190100"},
        {65535, "19ffff"},
        {65536, "1a00010000"},
        {4294967295, "1affffffff"},
        {4294967296, "1b0000000100000000"},
        {-1, "20"},
        {-24, "37"},
        {-25, "3818"},
        {-256, "38ff"},
        {-257, "390100"},
        {std::numeric_limits<std::int64_t>::min(), "3b7fffffffffffffff"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(hex(to_bytes(value)), expected) << value;
    EXPECT_EQ(hex(to_bytes(std::numeric_limits<std::uint64_t>::max())), "1bffffffffffffffff");
}

TEST(CborEncode, StringsBytesFloatsAndContainers) {
    EXPECT_EQ(hex(to_bytes(std::string("a"))), "6161");
    EXPECT_EQ(hex(to_bytes(std::string(24, 'z'))), "7818" + hex(Bytes(24, 'z')));
    EXPECT_EQ(hex(to_bytes(Bytes{})), "40");
    EXPECT_EQ(hex(to_bytes(std::array<std::uint8_t, 4>{1, 2, 3, 4})), "4401020304");
    // 1.0 stays single precision: never shortened to half.
    EXPECT_EQ(hex(to_bytes(1.0f)), "fa3f800000");
    EXPECT_EQ(hex(to_bytes(true)), "f5");
    EXPECT_EQ(hex(to_bytes(std::optional<std::uint8_t>{})), "f6");
    EXPECT_EQ(hex(to_bytes(std::vector<std::uint16_t>{1, 500})), "820119" "01f4");
    EXPECT_EQ(hex(to_bytes(std::pair<std::string, std::int16_t>{"k", -2})), "82616b21");
}

}  // namespace
}  // namespace tovrick::proto::cbor
