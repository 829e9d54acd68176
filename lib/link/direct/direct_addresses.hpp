#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/net_interfaces/net_interfaces.hpp"
#include "proto/net_addr.hpp"

namespace tovrick::link {

using UdpEndpoint = boost::asio::ip::udp::endpoint;
using IpAddress = boost::asio::ip::address;

inline constexpr std::size_t kMaxDirectAddresses = 8;

// An IPv4-mapped IPv6 address as the IPv4 address it carries; others unchanged.
IpAddress unmap(const IpAddress& a);
UdpEndpoint unmap(const UdpEndpoint& e);

// Socket addresses as direct offers carry them (no flow label, no scope id).
proto::SocketAddr socket_addr_of(const UdpEndpoint& e);
UdpEndpoint endpoint_of(const proto::SocketAddr& a);
std::vector<proto::SocketAddr> socket_addrs_of(std::span<const UdpEndpoint> list);
std::vector<UdpEndpoint> endpoints_of(std::span<const proto::SocketAddr> list);
// "[1.2.3.4:5, [::1]:6]" for the trace lines.
std::string endpoints_text(std::span<const UdpEndpoint> list);

// The local IP the system would send from to reach `destination` (a UDP connect,
// nothing sent). None for unspecified, broadcast, multicast and link-local results.
std::optional<IpAddress> route_source_ip(const UdpEndpoint& destination);

// Public unicast resolver addresses used only as routing destinations: nothing is sent.
UdpEndpoint route_probe_v4();
UdpEndpoint route_probe_v6();

struct GatherInputs {
    UdpEndpoint observed;                  // this side as the server saw it
    std::optional<UdpEndpoint> local;      // the endpoint's socket address; none when unreadable
    UdpEndpoint server;                    // the control connection's remote address
    std::uint32_t round = 1;
    std::function<std::optional<IpAddress>(const UdpEndpoint&)> route = route_source_ip;
    std::function<Result<std::vector<platform::NetInterface>>()> interfaces = platform::list_net_interfaces;
    std::vector<UdpEndpoint> route_destinations;  // empty: the server, route_probe_v4(), route_probe_v6()
    // Gather on the caller's executor, not a thread of its own: for inputs whose look-ups
    // never block (tests on virtual time, which must see all the work on their executor).
    bool on_caller = false;
};

// The candidate addresses of this side for one round, at most 8, the observed one
// first; successive rounds offer successive windows of the interface addresses.
std::vector<UdpEndpoint> gather_direct_addresses(const GatherInputs& in);

// The same on a thread of its own (unless `on_caller`), so that a slow interface
// enumeration holds up no task of the caller's executor.
boost::asio::awaitable<std::vector<UdpEndpoint>> gather_in_background(GatherInputs in);

// The peer addresses worth punching: the first 8 looked at, unusable ones and
// duplicates dropped, IPv6 only from an IPv6 socket. Empty without a local address.
// Loopback and link-local targets are kept only when the peer itself was observed on
// a loopback address (both sides on one machine): otherwise a peer could aim our
// probes and QUIC Initials at this machine's own or its neighbours' services.
std::vector<UdpEndpoint> punch_targets(const std::optional<UdpEndpoint>& local, std::span<const UdpEndpoint> peer,
                                       bool peer_is_local = false);

}  // namespace tovrick::link
