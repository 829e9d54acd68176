#include "net_addr.hpp"

#include <arpa/inet.h>

namespace tovrick::proto {

namespace {

std::string ntop(int family, const std::uint8_t* octets) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, octets, text, sizeof text);
    return text;
}

}  // namespace

std::string to_string(const IpAddr& ip) {
    if (const auto* v4 = std::get_if<Ipv4Addr>(&ip)) return ntop(AF_INET, v4->octets.data());
    return ntop(AF_INET6, std::get<Ipv6Addr>(ip).octets.data());
}

std::string to_string(const SocketAddr& addr) {
    if (const auto* v4 = std::get_if<SocketAddrV4>(&addr))
        return ntop(AF_INET, v4->ip.data()) + ":" + std::to_string(v4->port);
    const auto& v6 = std::get<SocketAddrV6>(addr);
    return "[" + ntop(AF_INET6, v6.ip.data()) + "]:" + std::to_string(v6.port);
}

}  // namespace tovrick::proto

namespace tovrick::proto::cbor {

namespace {

// Reads the enum head of an address and returns its family number (0 or 1).
DecodeResult<std::uint64_t> read_family(Reader& r) {
    const std::size_t start = r.position();
    auto count = r.array();
    if (!count) return std::unexpected(count.error());
    if (!*count || **count != 2) return std::unexpected(DecodeError::message(start, "expected enum (2-element array)"));
    const std::size_t at = r.position();
    auto n = r.integer("i64");
    if (!n) return std::unexpected(n.error());
    if (n->negative || n->arg > 1) return std::unexpected(DecodeError::unknown_variant(n->to_string(), at));
    return n->arg;
}

}  // namespace

void Codec<IpAddr>::encode(Writer& w, const IpAddr& v) {
    w.array(2);
    w.u64(v.index());
    std::visit([&](const auto& a) { w.bytes(a.octets); }, v);
}

DecodeResult<IpAddr> Codec<IpAddr>::decode(Reader& r) {
    auto family = read_family(r);
    if (!family) return std::unexpected(family.error());
    if (*family == 0) {
        auto b = Codec<std::array<std::uint8_t, 4>>::decode(r);
        if (!b) return std::unexpected(b.error());
        return Ipv4Addr{*b};
    }
    auto b = Codec<std::array<std::uint8_t, 16>>::decode(r);
    if (!b) return std::unexpected(b.error());
    return Ipv6Addr{*b};
}

void Codec<SocketAddr>::encode(Writer& w, const SocketAddr& v) {
    w.array(2);
    w.u64(v.index());
    std::visit([&](const auto& a) { cbor::encode(w, a); }, v);
}

DecodeResult<SocketAddr> Codec<SocketAddr>::decode(Reader& r) {
    auto family = read_family(r);
    if (!family) return std::unexpected(family.error());
    if (*family == 0) {
        auto a = Codec<SocketAddrV4>::decode(r);
        if (!a) return std::unexpected(a.error());
        return *a;
    }
    auto a = Codec<SocketAddrV6>::decode(r);
    if (!a) return std::unexpected(a.error());
    return *a;
}

}  // namespace tovrick::proto::cbor
