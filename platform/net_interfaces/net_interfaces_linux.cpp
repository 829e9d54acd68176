#include "net_interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

namespace tovrick::platform {

namespace {

namespace ip = boost::asio::ip;

std::string read_sysfs(const std::string& name, const char* attribute) {
    std::ifstream in("/sys/class/net/" + name + "/" + attribute);
    std::string value;
    std::getline(in, value);
    return value;
}

bool is_up(const std::string& name, unsigned flags) {
    const auto state = read_sysfs(name, "operstate");
    if (state == "up") return true;
    // Devices without carrier reporting (loopback, tun) say "unknown" while running.
    return state == "unknown" && (flags & IFF_UP) && (flags & IFF_RUNNING);
}

bool is_tunnel(const std::string& name) {
    const auto text = read_sysfs(name, "type");
    int type = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), type).ec != std::errc{}) return false;
    switch (type) {
        case ARPHRD_PPP:
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case ARPHRD_NONE:  // tun devices
            return true;
        default:
            return false;
    }
}

std::optional<ip::address> to_address(const sockaddr* sa) {
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &in->sin_addr, b.size());
        return ip::address_v4(b);
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &in6->sin6_addr, b.size());
        return ip::address_v6(b, in6->sin6_scope_id);
    }
    return std::nullopt;
}

}  // namespace

Result<std::vector<NetInterface>> list_net_interfaces() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return fail("getifaddrs", Error{std::strerror(errno)});
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);

    std::map<std::string, NetInterface> by_name;
    std::vector<std::string> order;
    for (const ifaddrs* i = raw; i != nullptr; i = i->ifa_next) {
        const std::string name = i->ifa_name ? i->ifa_name : "";
        auto [it, fresh] = by_name.try_emplace(name);
        if (fresh) {
            it->second.name = name;
            it->second.up = is_up(name, i->ifa_flags);
            it->second.tunnel = is_tunnel(name);
            order.push_back(name);
        }
        if (auto a = to_address(i->ifa_addr)) it->second.addresses.push_back(*a);
    }
    std::vector<NetInterface> out;
    for (const auto& name : order) out.push_back(std::move(by_name[name]));
    return out;
}

}  // namespace tovrick::platform
