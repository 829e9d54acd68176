#include "link/net/server_addr.hpp"

#include <cstring>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovrick::link {

namespace ip = boost::asio::ip;

namespace {

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string_view host_of(std::string_view server) {
    auto colon = server.rfind(':');
    std::string_view host = colon == std::string_view::npos ? server : server.substr(0, colon);
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    return host;
}

bool same_addr(const ip::udp::endpoint& a, const ip::udp::endpoint& b) {
    if (a != b) return false;
    if (!a.address().is_v6()) return true;
    // asio leaves the IPv6 flow label out of its comparison.
    sockaddr_in6 x, y;
    std::memcpy(&x, a.data(), sizeof x);
    std::memcpy(&y, b.data(), sizeof y);
    return x.sin6_flowinfo == y.sin6_flowinfo;
}

}  // namespace

std::pair<std::string, bool> normalize_server(std::string_view text) {
    std::string_view t = trim(text);
    if (t.size() >= 6 && t.starts_with("wss://")) {
        t.remove_prefix(6);
        while (!t.empty() && t.back() == '/') t.remove_suffix(1);
        return {std::string(t), true};
    }
    return {std::string(t), false};
}

std::vector<ip::udp::endpoint> order_server_addrs(std::vector<ip::udp::endpoint> addrs) {
    std::vector<ip::udp::endpoint> unique;
    for (const auto& a : addrs)
        if (std::none_of(unique.begin(), unique.end(), [&](const auto& u) { return same_addr(u, a); }))
            unique.push_back(a);
    if (unique.empty()) return unique;
    const bool first_v6 = unique.front().address().is_v6();
    std::vector<ip::udp::endpoint> same, other, out;
    for (const auto& a : unique) (a.address().is_v6() == first_v6 ? same : other).push_back(a);
    for (std::size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
        if (i < same.size()) out.push_back(same[i]);
        if (i < other.size()) out.push_back(other[i]);
    }
    return out;
}

std::string server_name_of(std::string_view server) {
    std::string host(host_of(server));
    boost::system::error_code ec;
    ip::make_address(host, ec);
    return ec ? host : std::string("tovrick");
}

boost::asio::awaitable<Result<ServerAddrs>> resolve_server(std::string server) {
    const std::string name = server_name_of(server);
    auto colon = server.rfind(':');
    if (colon == std::string::npos || colon + 1 == server.size())
        co_return fail("can't resolve " + server, Error{"invalid socket address: no port"});
    std::string host(host_of(server));
    std::string port = server.substr(colon + 1);
    // asio runs the system resolver on a thread of its own, off the I/O threads.
    ip::udp::resolver resolver(co_await boost::asio::this_coro::executor);
    boost::system::error_code ec;
    auto results = co_await resolver.async_resolve(host, port, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return fail("can't resolve " + server, Error{ec.message()});
    std::vector<ip::udp::endpoint> addrs;
    for (const auto& r : results) addrs.push_back(r.endpoint());
    addrs = order_server_addrs(std::move(addrs));
    if (addrs.empty()) co_return fail(server + " has no usable IP address");
    co_return ServerAddrs{std::move(addrs), name};
}

std::string addr_text(const ip::udp::endpoint& addr) {
    if (addr.address().is_v6()) return "[" + addr.address().to_string() + "]:" + std::to_string(addr.port());
    return addr.address().to_string() + ":" + std::to_string(addr.port());
}

}  // namespace tovrick::link
