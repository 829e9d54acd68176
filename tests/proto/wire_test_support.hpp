#pragma once

// Checks shared by the protocol record tests: hex in, value out, and back to the same
// bytes.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "hex_bytes.hpp"
#include "proto/cbor_codec.hpp"

namespace tovrick::proto::testing_wire {

using testing_hex::from_hex;

inline std::string normal_hex(std::string_view hex_text) { return testing_hex::hex(from_hex(hex_text)); }

template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t byte) {
    std::array<std::uint8_t, N> a;
    a.fill(byte);
    return a;
}

// `hex_text` decodes to `value`, and `value` encodes to `written` (the same bytes when
// not given).
template <class T>
void expect_reads(std::string_view hex_text, const T& value, std::string_view written = {}) {
    SCOPED_TRACE(std::string(hex_text));
    const auto bytes = from_hex(hex_text);
    auto decoded = cbor::decode<T>(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_TRUE(*decoded == value) << "decoded to another value";
    EXPECT_EQ(testing_hex::hex(cbor::to_bytes(value)), normal_hex(written.empty() ? hex_text : written));
}

// The text of the decode error, or "decoded".
template <class T>
std::string decode_error(std::string_view hex_text) {
    const auto decoded = cbor::decode<T>(from_hex(hex_text));
    return decoded ? "decoded" : decoded.error().text();
}

struct ErrorCase {
    std::string (*decode)(std::string_view);
    std::string hex;
    std::string text;
};

inline void expect_errors(std::initializer_list<ErrorCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(c.decode(c.hex), c.text) << c.hex;
}

inline std::string missing(int index, std::string_view path, int at) {
    return "missing value at index " + std::to_string(index) + " (" + std::string(path) +
           ") in map or array starting at position " + std::to_string(at);
}

inline constexpr std::string_view kNoSkipping =
    ": an unknown variant where the protocol doesn't allow skipping (see tovrick_proto::cbor)";

}  // namespace tovrick::proto::testing_wire
