#include <gtest/gtest.h>

#include <set>

#include "proto/datagram.hpp"
#include "wire_test_support.hpp"

namespace tovrick::proto {
namespace {

using namespace testing_wire;

// A stand-in for the end-to-end channel: XOR "encryption", a tag that is the XOR of
// the plaintext, the counter, and a replay check.
class ToySealer : public Sealer {
public:
    std::uint64_t counter = 0;
    bool exhausted = false;
    Result<void> seal_in_place(Bytes& buffer, std::size_t header_len) override {
        if (exhausted) return fail("nonce counter exhausted");
        std::uint8_t tag = 0;
        for (std::size_t i = header_len; i < buffer.size(); ++i) {
            tag ^= buffer[i];
            buffer[i] ^= 0x5a;
        }
        buffer.insert(buffer.end(), kSealTagSize, tag);
        for (std::size_t i = 0; i < 8; ++i) buffer.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
        ++counter;
        return {};
    }
};

class ToyOpener : public Opener {
public:
    std::set<std::uint64_t> seen;
    std::optional<Bytes> open_sealed(std::span<const std::uint8_t> sealed) override {
        if (sealed.size() < kSealOverhead) return std::nullopt;
        const std::size_t n = sealed.size() - kSealOverhead;
        std::uint64_t counter = 0;
        for (std::size_t i = 0; i < 8; ++i) counter |= std::uint64_t{sealed[n + kSealTagSize + i]} << (8 * i);
        Bytes plain(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(n));
        std::uint8_t tag = 0;
        for (auto& b : plain) tag ^= (b ^= 0x5a);
        for (std::size_t i = 0; i < kSealTagSize; ++i)
            if (sealed[n + i] != tag) return std::nullopt;
        if (!seen.insert(counter).second) return std::nullopt;
        return plain;
    }
};

TEST(DatagramGolden, Bodies) {
    expect_reads<ControllerDatagram>("82 00 81 05", controller_datagram::Ping{5});
    expect_reads<ControllerDatagram>("82 00 82 05 f6", controller_datagram::Ping{5}, "82 00 81 05");
    expect_reads<ControllerDatagram>("82 01 82 07 19 03e8", controller_datagram::Ack{7, 1000, 0});
    expect_reads<ControllerDatagram>("82 01 83 07 19 03e8 00", controller_datagram::Ack{7, 1000, 0}, "82 01 82 07 19 03e8");
    expect_reads<ControllerDatagram>("82 01 83 07 19 03e8 02", controller_datagram::Ack{7, 1000, 2});
    expect_reads<ControllerDatagram>("82 02 81 09", controller_datagram::Echo{9});
    expect_reads<ControllerDatagram>("82 03 81 04", controller_datagram::Lost{4, 0});
    expect_reads<ControllerDatagram>("82 03 82 04 01", controller_datagram::Lost{4, 1});
    expect_reads<ControllerDatagram>("82 04 81 82 18 1e 01", controller_datagram::Report{{30, 1}, 0});
    expect_reads<ControllerDatagram>("82 04 82 82 18 1e 01 05", controller_datagram::Report{{30, 1}, 5});
    expect_reads<HostDatagram>("82 00 81 05", host_datagram::Pong{5});
    expect_reads<HostDatagram>("82 01 81 1b 0000010000000000", host_datagram::Probe{1ull << 40});
    expect_errors({
        {decode_error<ControllerDatagram>, "82 00 80", missing(0, "ControllerDatagram::Ping::t", 2)},
        {decode_error<ControllerDatagram>, "82 01 81 07", missing(1, "ControllerDatagram::Ack::arrived", 2)},
        {decode_error<ControllerDatagram>, "82 04 81 81 01", missing(1, "VideoReport::stalled", 3)},
        {decode_error<ControllerDatagram>, "82 03 82 04 f6", "unexpected type null at position 4: expected u8"},
        {decode_error<HostDatagram>, "82 01 80", missing(0, "HostDatagram::Probe::t", 2)},
    });
    const auto newer = decode_controller_datagram(from_hex("82 07 81 01"));
    ASSERT_TRUE(std::holds_alternative<cbor::UnknownMessage>(newer));
    EXPECT_EQ(std::get<cbor::UnknownMessage>(newer).variant, 7);
    EXPECT_TRUE(std::holds_alternative<cbor::UnknownMessage>(decode_host_datagram(from_hex("82 02 81 01"))));
}

TEST(ControlDatagram, HeaderBodyAndSealBackAndForth) {
    ToySealer sealer;
    ToyOpener opener;
    const auto sealed = build_controller_datagram(0x0102030405060708, controller_datagram::Ack{7, 1000, 2}, sealer);
    ASSERT_TRUE(sealed.has_value());
    // Session id little-endian and the kind byte stay in the clear.
    EXPECT_EQ(testing_hex::hex(Bytes(sealed->begin(), sealed->begin() + 9)), "080706050403020101");
    EXPECT_EQ(sealed->size(), 9 + 8 + kSealOverhead);
    const auto received = receive_controller_datagram(*sealed, opener);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE((*received == ControllerDatagram{controller_datagram::Ack{7, 1000, 2}}));
    // A replay does not open.
    EXPECT_FALSE(receive_controller_datagram(*sealed, opener).has_value());

    const auto probe = build_host_datagram(1, host_datagram::Probe{42}, sealer);
    ASSERT_TRUE(probe.has_value());
    EXPECT_TRUE((receive_host_datagram(*probe, opener) == HostDatagram{host_datagram::Probe{42}}));
}

// No datagram of the protocol can grow; a body with bytes probes the limit.
struct Padded {
    Bytes pad;
    static constexpr std::string_view type_name = "Padded";
    static auto fields() { return std::tuple{req(&Padded::pad, "pad")}; }
};

TEST(ControlDatagram, SizeLimits) {
    // 9 header bytes + 1 array head + 3 byte-string head + n.
    EXPECT_EQ(encode_control_datagram(1, Padded{Bytes(963, 0)}).value().size(), 976u);
    const auto too_large = encode_control_datagram(1, Padded{Bytes(964, 0)});
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().text(), "datagram payload too large");
    EXPECT_EQ(kControlDatagramMax, 1000u);

    ToySealer sealer;
    ToyOpener opener;
    auto sealed = build_controller_datagram(1, controller_datagram::Ping{1}, sealer);
    ASSERT_TRUE(sealed.has_value());
    Bytes wrong_kind = *sealed;
    wrong_kind[8] = kAudioDatagramKind;
    EXPECT_FALSE(receive_controller_datagram(wrong_kind, opener).has_value());
    EXPECT_FALSE(receive_controller_datagram(Bytes(8, 0), opener).has_value());
    Bytes too_long = *sealed;
    too_long.resize(1001, 0);
    EXPECT_FALSE(receive_controller_datagram(too_long, opener).has_value());
    Bytes tampered = *sealed;
    tampered[9] ^= 1;
    EXPECT_FALSE(receive_controller_datagram(tampered, opener).has_value());
}

TEST(ControlDatagram, UndecodableAndNewerDatagramsAreDropped) {
    ToySealer sealer;
    ToyOpener opener;
    auto seal_body = [&](std::string_view hex) {
        Bytes buffer(9, 0);
        buffer[8] = kControlDatagramKind;
        const auto body = from_hex(hex);
        buffer.insert(buffer.end(), body.begin(), body.end());
        EXPECT_TRUE(sealer.seal_in_place(buffer, kDatagramHeaderSize).has_value());
        return buffer;
    };
    EXPECT_FALSE(receive_controller_datagram(seal_body("82 00 80"), opener).has_value());
    EXPECT_FALSE(receive_controller_datagram(seal_body("82 07 81 01"), opener).has_value());
    EXPECT_TRUE(receive_controller_datagram(seal_body("82 00 82 05 00"), opener).has_value());
}

}  // namespace
}  // namespace tovrick::proto
