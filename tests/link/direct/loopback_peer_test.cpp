#include "link/direct/direct_session_feed.hpp"

#include <gtest/gtest.h>

namespace tovrick::link {
namespace {

proto::IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return proto::Ipv4Addr{{a, b, c, d}}; }
proto::IpAddr v6(std::array<std::uint8_t, 16> octets) { return proto::Ipv6Addr{octets}; }

// Whether the server saw the controller on this machine decides whether its loopback
// punch targets are honoured; a mapped IPv4 loopback is still loopback.
TEST(PeerOnLoopback, OnlyLoopbackAddressesCount) {
    struct Case {
        const char* name;
        proto::IpAddr peer;
        bool local;
    };
    const Case cases[] = {
        {"127.0.0.1", v4(127, 0, 0, 1), true},
        {"127.8.9.10", v4(127, 8, 9, 10), true},
        {"::1", v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), true},
        {"::ffff:127.0.0.1", v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}), true},
        {"203.0.113.7", v4(203, 0, 113, 7), false},
        {"169.254.1.1", v4(169, 254, 1, 1), false},
        {"::ffff:203.0.113.7", v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 203, 0, 113, 7}), false},
        {"2001:db8::1", v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(peer_on_loopback(c.peer), c.local) << c.name;
}

}  // namespace
}  // namespace tovrick::link
