// Our writer against an independent CBOR encoder (Python's cbor2), so that a fault
// shared by our writer and our reader still shows.

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <map>
#include <sstream>

#include "cbor_test_types.hpp"
#include "hex_bytes.hpp"

namespace tovrick::proto::cbor {
namespace {

using namespace testing_types;
using testing_hex::from_hex;
using testing_hex::hex;

// Runs the script through a shell and splits its output on whitespace into name and hex pairs, so
// neither part may contain a space. If the pipe can't be opened or the script exits with an error,
// the result is an empty map, which the test reports before comparing anything.
std::map<std::string, std::string> cbor2_table() {
    const std::string cmd = "/usr/bin/python3 " TOVRICK_SOURCE_DIR "/tests/proto/fixtures/cbor2_table.py";
    std::map<std::string, std::string> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::string text;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    // pclose waits for the child and returns its exit status. A script that printed some lines and
    // then failed yields no table at all, instead of a partial one.
    if (::pclose(p) != 0) return {};
    std::istringstream lines(text);
    std::string name, value;
    while (lines >> name >> value) out[name] = value;
    return out;
}

// Leaves shape unset, so the encoder has to write null ahead of the later fields. The numbers need
// different head widths: 70000 is past 65535 and takes four bytes, 1000 takes two, and -2 fits in
// the head itself. Colour 7 lies outside the named values 0 to 2.
Holder sample_holder() {
    Holder h;
    h.after = 70000;
    h.colour = OpenColour::from_wire(7);
    h.pairs = {{"k", -2}, {"long", 1000}};
    h.tag = std::array<std::uint8_t, 4>{1, 2, 3, 4};
    return h;
}

TEST(Cbor2Interop, OurBytesMatchAnIndependentEncoder) {
    const auto theirs = cbor2_table();
    ASSERT_FALSE(theirs.empty()) << "python3-cbor2 is missing";

    // Bytes 0 to 31 in order, so a swapped or shifted byte changes the hex. A length of 32 is
    // above 23 and needs a length byte after the head.
    Bytes fixed(32);
    for (std::size_t i = 0; i < fixed.size(); ++i) fixed[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, 32> fixed_array{};
    std::copy(fixed.begin(), fixed.end(), fixed_array.begin());

    const std::map<std::string, Bytes> ours = {
        {"uint_0", to_bytes(std::uint8_t{0})},
        {"uint_23", to_bytes(std::uint16_t{23})},
        {"uint_24", to_bytes(std::uint32_t{24})},
        {"uint_255", to_bytes(std::uint64_t{255})},
        {"uint_256", to_bytes(std::uint16_t{256})},
        {"uint_65536", to_bytes(std::uint32_t{65536})},
        {"uint_2p32", to_bytes(std::uint64_t{1} << 32)},
        {"uint_max", to_bytes(std::numeric_limits<std::uint64_t>::max())},
        {"int_m1", to_bytes(std::int8_t{-1})},
        {"int_m24", to_bytes(std::int16_t{-24})},
        {"int_m25", to_bytes(std::int32_t{-25})},
        {"int_m257", to_bytes(std::int64_t{-257})},
        {"int_min", to_bytes(std::numeric_limits<std::int64_t>::min())},
        {"bool_true", to_bytes(true)},
        {"null", to_bytes(std::optional<std::uint8_t>{})},
        {"float_1_1", to_bytes(1.1f)},
        {"float_m3e10", to_bytes(-3e10f)},
        {"text_utf8", to_bytes(std::string("\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87"))},
        {"text_long", to_bytes(std::string(300, 'z'))},
        {"bytes_fixed", to_bytes(fixed_array)},
        {"bytes_empty", to_bytes(Bytes{})},
        {"circle", to_bytes(Shape{Circle{5, std::nullopt}})},
        {"circle_label", to_bytes(Shape{Circle{5, 9}})},
        {"rect", to_bytes(Shape{Rect{7, 9, std::nullopt, {0xaa, 0xbb}}})},
        {"blank", to_bytes(Shape{Blank{}})},
        {"wide", to_bytes(Shape{Wide{1.1f, true, 200}})},
        {"handshake", to_bytes(Handshake{1, "x", std::nullopt, 4})},
        {"holder", to_bytes(Message{sample_holder()})},
    };
    for (const auto& [name, bytes] : ours) {
        // Stops the test at a name the script doesn't print, since at() would throw on it.
        ASSERT_TRUE(theirs.contains(name)) << name;
        EXPECT_EQ(hex(bytes), theirs.at(name)) << name;
    }
    // The loop only proves that our names are in their table. Equal sizes then rule out a name
    // that only the script knows.
    EXPECT_EQ(ours.size(), theirs.size());

    // And what cbor2 wrote reads back as the values we meant.
    EXPECT_EQ(decode<Message>(from_hex(theirs.at("holder"))).value(), Message{sample_holder()});
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(decode<Shape>(from_hex(theirs.at("rect"))).value(), (Shape{Rect{7, 9, std::nullopt, {0xaa, 0xbb}}}));
    EXPECT_EQ(decode<Handshake>(from_hex(theirs.at("handshake"))).value(), (Handshake{1, "x", std::nullopt, 4}));
    // CBOR stores a negative number as -1 - n, so the minimum arrives as n = 2^63 - 1.
    EXPECT_EQ(decode<std::int64_t>(from_hex(theirs.at("int_min"))).value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decode<float>(from_hex(theirs.at("float_m3e10"))).value(), -3e10f);
}

}  // namespace
}  // namespace tovrick::proto::cbor
