#include "direct_addresses.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>
#include <thread>
#include <tuple>

#include "base/trace.hpp"
#include "link/net/server_addr.hpp"

namespace tovrick::link {

namespace {

namespace ip = boost::asio::ip;
constexpr std::string_view kTarget = "tovrick_link::direct";

bool v6_link_local(const ip::address_v6& a) { return a.is_link_local(); }

bool usable_v4(const ip::address_v4& a) {
    return !a.is_unspecified() && a != ip::address_v4::broadcast() && !a.is_multicast();
}

// Shared rules of routed results and punch targets.
bool usable(const IpAddress& a) {
    if (a.is_v4()) return usable_v4(a.to_v4());
    const auto v6 = a.to_v6();
    return !v6.is_unspecified() && !v6.is_multicast() && !v6_link_local(v6);
}

// Loopback (127.0.0.0/8, ::1) or IPv4 link-local (169.254.0.0/16); IPv6 link-local
// is never usable.
bool machine_local(const IpAddress& a) {
    if (a.is_v6()) return a.to_v6().is_loopback();
    const auto b = a.to_v4().to_bytes();
    return a.to_v4().is_loopback() || (b[0] == 169 && b[1] == 254);
}

bool usable_interface_address(const IpAddress& a, bool socket_v6) {
    if (a.is_v4()) return usable_v4(a.to_v4()) && !a.to_v4().is_loopback();
    const auto v6 = a.to_v6();
    return socket_v6 && !v6.is_unspecified() && !v6.is_loopback() && !v6.is_multicast() && !v6_link_local(v6);
}

bool contains(const std::vector<UdpEndpoint>& list, const UdpEndpoint& e) {
    return std::find(list.begin(), list.end(), e) != list.end();
}

// IPv4 before IPv6, then by address bytes.
auto address_key(const IpAddress& a) {
    std::array<std::uint8_t, 16> bytes{};
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        std::copy(b.begin(), b.end(), bytes.begin());
    } else {
        bytes = a.to_v6().to_bytes();
    }
    return std::pair{a.is_v6(), bytes};
}

// The qualifying interface addresses in offer order: every interface's lowest address,
// then every interface's second, and so on; tunnels after the others of each number.
std::vector<UdpEndpoint> interface_candidates(const std::vector<platform::NetInterface>& interfaces,
                                              std::uint16_t port, bool socket_v6) {
    std::map<std::pair<std::string, bool>, std::vector<IpAddress>> groups;
    for (const auto& i : interfaces) {
        if (!i.up) continue;
        auto& group = groups[{i.name, i.tunnel}];
        for (const auto& raw : i.addresses) {
            const auto a = unmap(raw);
            if (!usable_interface_address(a, socket_v6)) continue;
            if (std::find(group.begin(), group.end(), a) == group.end()) group.push_back(a);
        }
    }
    struct Ranked {
        std::size_t number;
        bool tunnel;
        IpAddress address;
    };
    std::vector<Ranked> ranked;
    for (auto& [key, addrs] : groups) {
        std::sort(addrs.begin(), addrs.end(),
                  [](const IpAddress& a, const IpAddress& b) { return address_key(a) < address_key(b); });
        for (std::size_t n = 0; n < addrs.size(); ++n) ranked.push_back({n, key.second, addrs[n]});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return std::tuple(a.number, a.tunnel, address_key(a.address)) <
               std::tuple(b.number, b.tunnel, address_key(b.address));
    });
    std::vector<UdpEndpoint> out;
    for (const auto& r : ranked) out.emplace_back(r.address, port);
    return out;
}

}  // namespace

IpAddress unmap(const IpAddress& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
    if (a.is_v6()) return ip::address_v6(a.to_v6().to_bytes());  // scope id 0
    return a;
}

UdpEndpoint unmap(const UdpEndpoint& e) { return {unmap(e.address()), e.port()}; }

proto::SocketAddr socket_addr_of(const UdpEndpoint& e) {
    const auto a = unmap(e.address());
    if (a.is_v4()) return proto::SocketAddrV4{a.to_v4().to_bytes(), e.port()};
    return proto::SocketAddrV6{a.to_v6().to_bytes(), e.port()};
}

UdpEndpoint endpoint_of(const proto::SocketAddr& a) {
    if (const auto* v4 = std::get_if<proto::SocketAddrV4>(&a)) return {ip::address_v4(v4->ip), v4->port};
    const auto& v6 = std::get<proto::SocketAddrV6>(a);
    return {ip::address_v6(v6.ip), v6.port};
}

std::vector<proto::SocketAddr> socket_addrs_of(std::span<const UdpEndpoint> list) {
    std::vector<proto::SocketAddr> out;
    out.reserve(list.size());
    for (const auto& e : list) out.push_back(socket_addr_of(e));
    return out;
}

std::vector<UdpEndpoint> endpoints_of(std::span<const proto::SocketAddr> list) {
    std::vector<UdpEndpoint> out;
    out.reserve(list.size());
    for (const auto& a : list) out.push_back(endpoint_of(a));
    return out;
}

std::string endpoints_text(std::span<const UdpEndpoint> list) {
    std::string out = "[";
    for (const auto& e : list) {
        if (out.size() > 1) out += ", ";
        out += addr_text(e);
    }
    return out + "]";
}

std::optional<IpAddress> route_source_ip(const UdpEndpoint& destination) {
    boost::asio::io_context io;
    ip::udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(destination.protocol(), ec);
    if (ec) return std::nullopt;
    socket.connect(destination, ec);
    if (ec) return std::nullopt;
    const auto local = socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    const auto a = local.address();
    if (!usable(a)) return std::nullopt;
    return a;
}

UdpEndpoint route_probe_v4() { return {ip::make_address("9.9.9.9"), 53}; }
UdpEndpoint route_probe_v6() { return {ip::make_address("2620:fe::fe"), 53}; }

std::vector<UdpEndpoint> gather_direct_addresses(const GatherInputs& in) {
    std::vector<UdpEndpoint> ours{unmap(in.observed)};
    if (!in.local) return ours;
    const bool socket_v6 = in.local->address().is_v6();
    const std::uint16_t port = in.local->port();

    auto destinations = in.route_destinations;
    if (destinations.empty()) {
        destinations = {in.server, route_probe_v4()};
        if (socket_v6) destinations.push_back(route_probe_v6());
    }
    for (const auto& d : destinations) {
        if (const auto a = in.route(d)) {
            const UdpEndpoint candidate{unmap(*a), port};
            if (!contains(ours, candidate)) ours.push_back(candidate);
        }
    }
    if (ours.size() > kMaxDirectAddresses) ours.resize(kMaxDirectAddresses);

    const auto interfaces = in.interfaces();
    if (!interfaces) {
        trace::debug(kTarget, "couldn't enumerate network interfaces for the direct path",
                     {{"e", interfaces.error().text()}});
        return ours;
    }
    auto rest = interface_candidates(*interfaces, port, socket_v6);
    std::erase_if(rest, [&](const UdpEndpoint& e) { return contains(ours, e); });
    const std::size_t room = kMaxDirectAddresses - ours.size();
    if (rest.size() > room && room > 0) {
        const std::size_t shift = (static_cast<std::size_t>(in.round - 1) * room) % rest.size();
        std::rotate(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(shift), rest.end());
    }
    for (const auto& e : rest) {
        if (ours.size() >= kMaxDirectAddresses) break;
        ours.push_back(e);
    }
    return ours;
}

boost::asio::awaitable<std::vector<UdpEndpoint>> gather_in_background(GatherInputs in) {
    if (in.on_caller) co_return gather_direct_addresses(in);
    struct Job {
        explicit Job(const boost::asio::any_io_executor& executor) : done(executor, 1) {}
        std::vector<UdpEndpoint> result;
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
    };
    auto job = std::make_shared<Job>(co_await boost::asio::this_coro::executor);
    // The job outlives a caller that gives up waiting; the channel orders the result.
    std::thread([job, in = std::move(in)] {
        job->result = gather_direct_addresses(in);
        (void)job->done.try_send(boost::system::error_code{});
    }).detach();
    auto [ec] = co_await job->done.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::vector<UdpEndpoint>{};  // given up: the thread may still be writing
    co_return std::move(job->result);
}

std::vector<UdpEndpoint> punch_targets(const std::optional<UdpEndpoint>& local, std::span<const UdpEndpoint> peer,
                                       bool peer_is_local) {
    std::vector<UdpEndpoint> out;
    if (!local) return out;
    const bool socket_v6 = local->address().is_v6();
    for (const auto& raw : peer.first(std::min(peer.size(), kMaxDirectAddresses))) {
        const auto e = unmap(raw);
        if (e.port() == 0 || !usable(e.address())) continue;
        if (e.address().is_v6() && !socket_v6) continue;
        if (!peer_is_local && machine_local(e.address())) continue;
        if (!contains(out, e)) out.push_back(e);
    }
    return out;
}

}  // namespace tovrick::link
