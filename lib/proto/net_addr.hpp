#pragma once

// IP and socket addresses as the server messages and direct offers carry them.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "cbor_codec.hpp"

namespace tovrick::proto {

struct Ipv4Addr {
    std::array<std::uint8_t, 4> octets{};
    bool operator==(const Ipv4Addr&) const = default;
};
struct Ipv6Addr {
    std::array<std::uint8_t, 16> octets{};
    bool operator==(const Ipv6Addr&) const = default;
};
// [0, h'4 bytes'] or [1, h'16 bytes']: the payload is the bare byte string.
using IpAddr = std::variant<Ipv4Addr, Ipv6Addr>;

struct SocketAddrV4 {
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;
    static constexpr std::string_view name = "SocketAddrV4";
    static auto fields() { return std::tuple{cbor::req(&SocketAddrV4::ip, "ip"), cbor::req(&SocketAddrV4::port, "port")}; }
    bool operator==(const SocketAddrV4&) const = default;
};
// No flow label and no scope id travel.
struct SocketAddrV6 {
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;
    static constexpr std::string_view name = "SocketAddrV6";
    static auto fields() { return std::tuple{cbor::req(&SocketAddrV6::ip, "ip"), cbor::req(&SocketAddrV6::port, "port")}; }
    bool operator==(const SocketAddrV6&) const = default;
};
// [0, [ip, port]] or [1, [ip, port]].
using SocketAddr = std::variant<SocketAddrV4, SocketAddrV6>;

// "192.0.2.1", "2001:db8::1"
std::string to_string(const IpAddr& ip);
// "192.0.2.1:443", "[2001:db8::1]:443"
std::string to_string(const SocketAddr& addr);

}  // namespace tovrick::proto

namespace tovrick::proto::cbor {

template <>
struct Codec<IpAddr> {
    static void encode(Writer& w, const IpAddr& v);
    static DecodeResult<IpAddr> decode(Reader& r);
};

template <>
struct Codec<SocketAddr> {
    static void encode(Writer& w, const SocketAddr& v);
    static DecodeResult<SocketAddr> decode(Reader& r);
};

}  // namespace tovrick::proto::cbor
