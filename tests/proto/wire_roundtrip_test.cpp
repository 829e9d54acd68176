/*
 * Checks that decoding undoes encoding for generated values of the protocol's types. Generator
 * chooses how to fill each type at compile time, with the help of the traits below, and goes
 * through a record by its fields() list. round_trips compares both the values and their bytes, and
 * the last test sends framed messages through the message decoders. The seeds are fixed, so a
 * failure comes back on the next run.
 */
#include <gtest/gtest.h>

#include <random>

#include "proto/controller_msg.hpp"
#include "proto/datagram.hpp"
#include "proto/handshake.hpp"
#include "proto/host_msg.hpp"
#include "proto/server_msg.hpp"
#include "hex_bytes.hpp"

namespace tovrick::proto {
namespace {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
// Matches arrays of bytes only; an array of another element type would end at the static_assert in
// fill.
template <class T>
struct is_array : std::false_type {};
template <std::size_t N>
struct is_array<std::array<std::uint8_t, N>> : std::true_type {};
template <class T>
struct is_secret : std::false_type {};
template <std::size_t N>
struct is_secret<SecretBytes<N>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

// Random values of any protocol type, built from the types' own field descriptions.
// Open enums include numbers from a newer peer.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    template <class T>
    T make() {
        T v{};
        fill(v);
        return v;
    }

private:
    // The distribution includes both bounds, hence n - 1. n must be at least 1, since 0 would wrap
    // round to the full 64-bit range.
    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

    // The first branch that matches wins, so bool, which is also an integral type, has to stand
    // before the integers.
    template <class T>
    void fill(T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            v = below(2) == 1;
        } else if constexpr (std::is_integral_v<T>) {
            // Mostly the edges of the head widths, sometimes anything.
            static constexpr std::uint64_t edges[] = {0, 1, 23, 24, 255, 256, 65535, 65536, 0xffffffff, 0x100000000};
            // Three draws in four take an edge. The cast then cuts it to the width of T, so 65536
            // becomes 0 in a 16-bit field.
            std::uint64_t raw = below(4) == 0 ? rng_() : edges[below(std::size(edges))];
            v = static_cast<T>(raw);
            // CBOR stores a negative number as -1 - n, so an edge stays an edge: 24 becomes -25.
            // The mask keeps n within 15 bits.
            if (std::is_signed_v<T> && below(2)) v = static_cast<T>(-1 - static_cast<std::int64_t>(v & 0x7fff));
        } else if constexpr (std::is_same_v<T, float>) {
            // NaN can't be listed, as it never equals itself and round_trips compares with ==.
            // -0.0f equals 0.0f, so a sign lost in decoding shows only when the bytes are
            // compared.
            static constexpr float values[] = {0.0f, -0.0f, 0.5f, 1.0f, -3.25f, 1e-10f, 3.4e38f};
            v = values[below(std::size(values))];
        } else if constexpr (std::is_same_v<T, std::string>) {
            // Whole characters of one to four UTF-8 bytes, so that any joining of them is valid
            // text.
            static constexpr std::string_view pieces[] = {"a", "Z", " ", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x99\x82"};
            v.clear();
            for (auto n = below(5); n > 0; --n) v += pieces[below(std::size(pieces))];
        } else if constexpr (std::is_same_v<T, cbor::U8List>) {
            v.clear();
            for (auto n = below(4); n > 0; --n) v.push_back(static_cast<std::uint8_t>(rng_()));
        } else if constexpr (std::is_same_v<T, Bytes>) {
            v.resize(below(9));
            for (auto& b : v) b = static_cast<std::uint8_t>(rng_());
        } else if constexpr (is_secret<T>::value) {
            for (auto& b : v.bytes()) b = static_cast<std::uint8_t>(rng_());
        } else if constexpr (is_array<T>::value) {
            for (auto& b : v) b = static_cast<std::uint8_t>(rng_());
        } else if constexpr (is_vector<T>::value) {
            v.clear();
            // Ends the recursion of types that contain lists of themselves: four nested levels are
            // filled and a fifth stays empty. Returning before the increment keeps depth_
            // balanced.
            if (depth_ > 3) return;
            ++depth_;
            for (auto n = below(4); n > 0; --n) v.push_back(make<typename T::value_type>());
            --depth_;
        } else if constexpr (is_optional<T>::value) {
            if (below(2)) v = make<typename T::value_type>();
            else v.reset();
        } else if constexpr (is_pair<T>::value) {
            fill(v.first);
            fill(v.second);
        } else if constexpr (cbor::OpenEnumType<T>) {
            // With a known_count of 5 this draws 0 to 7.
            v = T::from_wire(below(T::known_count + 3));
        } else if constexpr (std::is_same_v<T, SessionMode>) {
            v = static_cast<SessionMode>(below(4));
        } else if constexpr (std::is_same_v<T, Ipv4Addr> || std::is_same_v<T, Ipv6Addr>) {
            fill(v.octets);
        } else if constexpr (is_variant<T>::value) {
            pick<T>(below(std::variant_size_v<T>), v, std::make_index_sequence<std::variant_size_v<T>>{});
        } else {
            static_assert(cbor::RecordType<T>, "no generator for this type");
            // Fills the members in the order fields() lists them. A member missing from that list
            // keeps its default and is not tested with other values.
            std::apply([&](const auto&... f) { (fill(v.*f.member), ...); }, T::fields());
        }
    }

    // Turns a run-time index into a compile-time alternative. For index 2 of 4, the tests for 0
    // and 1 give false, the one for 2 assigns and gives true, and || skips the rest.
    template <class V, std::size_t... I>
    void pick(std::size_t index, V& v, std::index_sequence<I...>) {
        (void)((index == I ? (v = make<std::variant_alternative_t<I, V>>(), true) : false) || ...);
    }

    std::mt19937_64 rng_;
    int depth_ = 0;
};

// A failed ASSERT leaves only this function, so the calling test still goes on to its next type. A
// seed for each call keeps the values of one type independent of the others.
template <class T>
void round_trips(std::uint64_t seed, int count = 300) {
    Generator gen(seed);
    for (int i = 0; i < count; ++i) {
        const T value = gen.make<T>();
        const Bytes bytes = cbor::to_bytes(value);
        const auto decoded = cbor::decode<T>(bytes);
        ASSERT_TRUE(decoded.has_value()) << testing_hex::hex(bytes) << ": " << decoded.error().text();
        ASSERT_TRUE(*decoded == value) << testing_hex::hex(bytes);
        ASSERT_EQ(testing_hex::hex(cbor::to_bytes(*decoded)), testing_hex::hex(bytes));
    }
}

TEST(WireRoundTrip, ServerStreamRecords) {
    round_trips<ClientHello>(1);
    round_trips<ServerHello>(2);
    round_trips<ServerRequest>(3);
    round_trips<ServerMsg>(4);
}

TEST(WireRoundTrip, SessionMessages) {
    round_trips<HostMsg>(5, 1500);
    round_trips<ControllerMsg>(6, 1500);
}

TEST(WireRoundTrip, HandshakeRecords) {
    round_trips<HandshakeInit>(7);
    round_trips<HandshakeReply>(8);
    round_trips<HandshakeFinish>(9);
    round_trips<ControllerIntro>(10);
    round_trips<HostVerdict>(11);
}

TEST(WireRoundTrip, Datagrams) {
    round_trips<ControllerDatagram>(12);
    round_trips<HostDatagram>(13);
}

TEST(WireRoundTrip, FramedMessagesDecodeThroughTheMessageDecoders) {
    Generator gen(14);
    for (int i = 0; i < 300; ++i) {
        const auto host = gen.make<HostMsg>();
        const HostFrame frame = encode_host_frame(host);
        // The decoders take the body alone, so the 4-byte length is skipped. The span points into
        // frame, which must outlive it.
        const auto decoded = decode_host_msg(std::span(*frame.frame).subspan(4));
        ASSERT_TRUE(std::holds_alternative<HostMsg>(decoded));
        EXPECT_TRUE(std::get<HostMsg>(decoded) == host);
        // The bulk flag set while encoding has to match the one worked out from the decoded
        // message.
        EXPECT_EQ(host_msg_is_bulk(std::get<HostMsg>(decoded)), frame.bulk);

        const auto controller = gen.make<ControllerMsg>();
        const Bytes cframe = encode_controller_frame(controller);
        const auto cdecoded = decode_controller_msg(std::span(cframe).subspan(4));
        // Must stop the test here on a failed decode, because std::get below would throw.
        ASSERT_TRUE(std::holds_alternative<ControllerMsg>(cdecoded));
        EXPECT_TRUE(std::get<ControllerMsg>(cdecoded) == controller);
    }
}

}  // namespace
}  // namespace tovrick::proto
