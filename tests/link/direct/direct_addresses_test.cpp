#include "link/direct/direct_addresses.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/trace_capture.hpp"

namespace tovrick::link {
namespace {

namespace ip = boost::asio::ip;

UdpEndpoint ep(const char* a, std::uint16_t port) { return {ip::make_address(a), port}; }
IpAddress addr(const char* a) { return ip::make_address(a); }

platform::NetInterface iface(std::string name, std::vector<const char*> addrs, bool up = true, bool tunnel = false) {
    platform::NetInterface i{std::move(name), up, tunnel, {}};
    for (const char* a : addrs) i.addresses.push_back(addr(a));
    return i;
}

GatherInputs inputs(std::vector<platform::NetInterface> interfaces, std::optional<UdpEndpoint> local,
                    std::uint32_t round = 1) {
    GatherInputs in;
    in.observed = ep("::ffff:203.0.113.7", 40000);
    in.local = local;
    in.server = ep("198.51.100.1", 443);
    in.round = round;
    in.route = [](const UdpEndpoint&) { return std::optional<IpAddress>{}; };
    in.interfaces = [interfaces] { return Result<std::vector<platform::NetInterface>>(interfaces); };
    return in;
}

std::vector<UdpEndpoint> eps(std::uint16_t port, std::vector<const char*> addrs) {
    std::vector<UdpEndpoint> out;
    for (const char* a : addrs) out.push_back(ep(a, port));
    return out;
}

TEST(GatherDirectAddresses, ObservedFirstThenRoutedThenInterfaceAddresses) {
    const std::vector<platform::NetInterface> ifs{iface("eth0", {"10.0.0.9", "10.0.0.3"}),
                                                  iface("wlan0", {"192.168.1.5", "192.168.1.4"}),
                                                  iface("lo", {"127.0.0.1"})};
    auto in = inputs(ifs, ep("0.0.0.0", 5000));
    int routed = 0;
    in.route = [&](const UdpEndpoint&) {
        ++routed;
        return std::optional<IpAddress>(addr("10.0.0.9"));
    };
    const auto got = gather_direct_addresses(in);
    // An IPv4 socket: the server and the IPv4 destination are tried, the IPv6 one is not.
    EXPECT_EQ(routed, 2);
    // The observed address unmapped, the routed one once, then each interface's lowest
    // address before any second one; loopback never.
    EXPECT_EQ(got, (std::vector<UdpEndpoint>{ep("203.0.113.7", 40000), ep("10.0.0.9", 5000), ep("10.0.0.3", 5000),
                                             ep("192.168.1.4", 5000), ep("192.168.1.5", 5000)}));
}

TEST(GatherDirectAddresses, RoundsRotateThroughWhatDoesNotFit) {
    std::vector<platform::NetInterface> ifs{iface("eth0", {"10.0.0.1", "10.0.0.2"}),
                                            iface("eth1", {"10.1.0.1", "10.1.0.2"})};
    auto in = inputs(ifs, ep("0.0.0.0", 7000));
    // Five routed addresses leave room for two: round 1 the lowest of each, round 2 the second.
    int n = 0;
    in.route = [&](const UdpEndpoint&) { return std::optional<IpAddress>(addr(("172.16.0." + std::to_string(++n)).c_str())); };
    in.route_destinations = eps(1, {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5"});
    const auto tail = [](const std::vector<UdpEndpoint>& v) { return std::vector<UdpEndpoint>(v.end() - 2, v.end()); };
    for (auto [round, expected] : {std::pair{1u, eps(7000, {"10.0.0.1", "10.1.0.1"})},
                                   std::pair{2u, eps(7000, {"10.0.0.2", "10.1.0.2"})},
                                   std::pair{3u, eps(7000, {"10.0.0.1", "10.1.0.1"})}}) {
        n = 0;
        in.round = round;
        const auto got = gather_direct_addresses(in);
        ASSERT_EQ(got.size(), kMaxDirectAddresses);
        EXPECT_EQ(tail(got), expected) << "round " << round;
    }
}

TEST(GatherDirectAddresses, TunnelsComeAfterOthersOfTheSameNumberAndFiltersApply) {
    std::vector<platform::NetInterface> ifs{
        iface("ppp0", {"100.64.0.1"}, true, true),
        iface("eth0", {"10.0.0.1", "fe80::1", "2001:db8::1", "::ffff:10.0.0.1"}),
        iface("down0", {"10.9.9.9"}, false),
        iface("lo", {"127.0.0.1", "::1"}),
        iface("odd", {"0.0.0.0", "255.255.255.255", "224.0.0.1", "ff02::1", "::"}),
    };
    const auto v6 = gather_direct_addresses(inputs(ifs, ep("::", 9)));
    EXPECT_EQ(std::vector<UdpEndpoint>(v6.begin() + 1, v6.end()), eps(9, {"10.0.0.1", "100.64.0.1", "2001:db8::1"}));
    const auto v4 = gather_direct_addresses(inputs(ifs, ep("0.0.0.0", 9)));
    EXPECT_EQ(std::vector<UdpEndpoint>(v4.begin() + 1, v4.end()), eps(9, {"10.0.0.1", "100.64.0.1"}));
}

TEST(GatherDirectAddresses, UnreadableLocalAddressOrFailedEnumeration) {
    auto in = inputs({iface("eth0", {"10.0.0.1"})}, std::nullopt);
    EXPECT_EQ(gather_direct_addresses(in), eps(40000, {"203.0.113.7"}));

    const trace::Capture capture;
    in = inputs({}, ep("0.0.0.0", 1));
    in.interfaces = [] { return Result<std::vector<platform::NetInterface>>(fail("getifaddrs", Error{"denied"})); };
    EXPECT_EQ(gather_direct_addresses(in).size(), 1u);
    const auto lines = capture.with_message("couldn't enumerate network interfaces for the direct path");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(*lines[0].field("e"), "getifaddrs: denied");
}

TEST(PunchTargets, KeepsUsablePeerAddressesInOrder) {
    const auto peer = std::vector<UdpEndpoint>{
        ep("::ffff:192.0.2.1", 1000), ep("192.0.2.1", 1000), ep("0.0.0.0", 1), ep("255.255.255.255", 1),
        ep("224.0.0.5", 1), ep("192.0.2.2", 0), ep("2001:db8::5", 7), ep("fe80::5", 7),
        ep("192.0.2.9", 9),  // ninth: never looked at
    };
    EXPECT_EQ(punch_targets(ep("::", 1), peer), (std::vector<UdpEndpoint>{ep("192.0.2.1", 1000), ep("2001:db8::5", 7)}));
    EXPECT_EQ(punch_targets(ep("0.0.0.0", 1), peer), (std::vector<UdpEndpoint>{ep("192.0.2.1", 1000)}));
    EXPECT_TRUE(punch_targets(std::nullopt, peer).empty());

    // This machine's own and link-local services are no target unless the peer is local too.
    const auto local_ones = std::vector<UdpEndpoint>{ep("127.0.0.1", 5000), ep("::1", 5000), ep("169.254.3.4", 5000),
                                                     ep("192.0.2.7", 5000)};
    EXPECT_EQ(punch_targets(ep("::", 1), local_ones), (std::vector<UdpEndpoint>{ep("192.0.2.7", 5000)}));
    EXPECT_EQ(punch_targets(ep("::", 1), local_ones, true), local_ones);
}

TEST(RouteSourceIp, LoopbackDestinationRoutesFromLoopback) {
    EXPECT_EQ(route_source_ip(ep("127.0.0.1", 9)), addr("127.0.0.1"));
    EXPECT_EQ(route_source_ip(ep("255.255.255.255", 9)), std::nullopt);
}

TEST(NetInterfaces, ListsTheLoopbackInterface) {
    const auto list = platform::list_net_interfaces();
    ASSERT_TRUE(list.has_value()) << list.error().text();
    const auto lo = std::find_if(list->begin(), list->end(), [](const auto& i) { return i.name == "lo"; });
    ASSERT_NE(lo, list->end());
    EXPECT_TRUE(lo->up);
    EXPECT_FALSE(lo->tunnel);
    EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), addr("127.0.0.1")), lo->addresses.end());
}

}  // namespace
}  // namespace tovrick::link
