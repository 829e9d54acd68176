#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "link/relay/relay_frame.hpp"

namespace tovrick::link {
namespace {

Bytes b(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

// A printable form of a decoded frame, so one table covers every tag.
std::string describe(const std::optional<RelayFrame>& f) {
    if (!f) return "ignored";
    auto n = [](std::span<const std::uint8_t> d) { return std::to_string(d.size()); };
    return std::visit(
        [&](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, frame::FirstData>) return "first-data " + n(x.data);
            if constexpr (std::is_same_v<T, frame::FirstFinish>) return "first-finish";
            if constexpr (std::is_same_v<T, frame::Open>) return "open " + std::to_string(x.id);
            if constexpr (std::is_same_v<T, frame::Data>) return "data " + std::to_string(x.id) + " " + n(x.data);
            if constexpr (std::is_same_v<T, frame::Finish>) return "finish " + std::to_string(x.id);
            if constexpr (std::is_same_v<T, frame::Reset>)
                return "reset " + std::to_string(x.id) + " " + std::to_string(x.code);
            if constexpr (std::is_same_v<T, frame::Stop>)
                return "stop " + std::to_string(x.id) + " " + std::to_string(x.code);
            if constexpr (std::is_same_v<T, frame::Datagram>) return "datagram " + n(x.data);
            if constexpr (std::is_same_v<T, frame::Close>) return "close " + std::to_string(x.code) + " [" + x.reason + "]";
        },
        *f);
}

struct DecodeCase {
    const char* name;
    Bytes message;
    std::string expected;
};

TEST(RelayFrameDecode, Table) {
    const DecodeCase cases[] = {
        {"empty message", {}, "ignored"},
        {"first data, empty chunk", b({1}), "first-data 0"},
        {"first data", b({1, 9, 8, 7}), "first-data 3"},
        {"first finish, extra ignored", b({2, 5}), "first-finish"},
        {"open, body 7", b({3, 1, 0, 0, 0, 0, 0, 0}), "ignored"},
        {"open, body 8", b({3, 2, 1, 0, 0, 0, 0, 0, 0}), "open 258"},
        {"open, body 12", b({3, 5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}), "open 5"},
        {"data, body 3", b({4, 1, 0, 0}), "ignored"},
        {"data, lone tag", b({4}), "ignored"},
        {"data, empty chunk", b({4, 1, 0, 0, 0}), "data 1 0"},
        {"data", b({4, 0, 0, 0, 1, 0xaa, 0xbb}), "data 16777216 2"},
        {"finish, body 3", b({5, 1, 0, 0}), "ignored"},
        {"finish, extra ignored", b({5, 7, 0, 0, 0, 1}), "finish 7"},
        {"reset, body 7", b({6, 1, 0, 0, 0, 2, 0, 0}), "ignored"},
        {"reset", b({6, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 9}), "reset 1 4294967295"},
        {"stop", b({7, 3, 0, 0, 0, 1, 0, 0, 0}), "stop 3 1"},
        {"stop, body 4", b({7, 3, 0, 0, 0}), "ignored"},
        {"datagram, empty", b({8}), "datagram 0"},
        {"datagram", b({8, 1, 2}), "datagram 2"},
        {"close, empty body", b({9}), "close 0 []"},
        {"close, body 2", b({9, 3, 0}), "close 0 []"},
        {"close, code only", b({9, 3, 0, 0, 0}), "close 3 []"},
        {"close, reason", b({9, 4, 0, 0, 0, 'b', 'y', 'e'}), "close 4 [bye]"},
        {"close, bad utf-8", b({9, 1, 0, 0, 0, 'a', 0xff, 'b'}), "close 1 [a\xEF\xBF\xBD" "b]"},
        {"tag 0", b({0, 1, 2}), "ignored"},
        {"tag 10", b({10}), "ignored"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(decode_relay_frame(c.message)), c.expected) << c.name;
}

// A chunk is at most 64 KiB: a frame that carries more is not taken in.
TEST(RelayFrameDecode, ChunksAboveTheLimitAreIgnored) {
    const auto with = [](std::uint8_t tag, std::size_t header, std::size_t chunk) {
        Bytes m(1 + header + chunk, 0);
        m[0] = tag;
        return m;
    };
    const DecodeCase cases[] = {
        {"first data, full chunk", with(1, 0, kMaxRelayChunk), "first-data 65536"},
        {"first data, one byte over", with(1, 0, kMaxRelayChunk + 1), "ignored"},
        {"data, full chunk", with(4, 4, kMaxRelayChunk), "data 0 65536"},
        {"data, one byte over", with(4, 4, kMaxRelayChunk + 1), "ignored"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(decode_relay_frame(c.message)), c.expected) << c.name;
    EXPECT_EQ(with(4, 4, kMaxRelayChunk).size(), kMaxRelayFrame);
}

TEST(RelayFrameDecode, UnknownTagsTraceOneDebugEventEach) {
    trace::Capture capture;
    (void)decode_relay_frame(b({0}));
    (void)decode_relay_frame(b({10, 1}));
    const auto events = capture.with_message("ignoring unknown WSS relay frame tag");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, trace::Level::debug);
    EXPECT_EQ(*events[0].field("tag"), "0");
    EXPECT_EQ(*events[1].field("tag"), "10");
}

TEST(RelayFrameEncode, LayoutsRoundTrip) {
    const Bytes payload = b({1, 2, 3});
    EXPECT_EQ(encode_first_data(payload), b({1, 1, 2, 3}));
    EXPECT_EQ(encode_first_finish(), b({2}));
    EXPECT_EQ(encode_open(0x01020304), b({3, 4, 3, 2, 1, 0, 0, 0, 0}));
    EXPECT_EQ(encode_data(2, payload), b({4, 2, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(encode_finish(2), b({5, 2, 0, 0, 0}));
    EXPECT_EQ(encode_reset(2, 7), b({6, 2, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(encode_stop(2, 1), b({7, 2, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(encode_datagram(payload), b({8, 1, 2, 3}));
    EXPECT_EQ(encode_close(3, "x"), b({9, 3, 0, 0, 0, 'x'}));
    EXPECT_EQ(describe(decode_relay_frame(encode_close(3, "new code"))), "close 3 [new code]");
}

}  // namespace
}  // namespace tovrick::link
