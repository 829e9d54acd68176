#pragma once

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "proto/framing.hpp"
#include "proto/server_msg.hpp"

// Control stream frames as a peer writes them.
namespace tovrick::relay::testing {

using proto::Bytes;
using proto::PeerRoleValue;
using proto::cbor::Writer;

// A record, or a body written item by item for requests no record can express.
template <class T>
Bytes framed(const T& message) {
    Bytes out;
    if constexpr (std::invocable<const T&, Writer&>) proto::append_frame(out, message);
    else proto::append_message_frame(out, message);
    return out;
}

inline Bytes hello(proto::PeerRoleValue role, const std::string& name) {
    return framed(proto::make_client_hello(role, name, "Linux"));
}

// Without `previous` the host asks for a fresh code.
inline Bytes register_request(const std::optional<std::pair<std::uint32_t, proto::Secret16>>& previous = std::nullopt) {
    return framed(proto::ServerRequest{proto::server_request::Register{previous, false, false}});
}

inline Bytes connect_request(std::uint32_t req_id, std::uint32_t code, const Bytes& init) {
    return framed(proto::ServerRequest{proto::server_request::Connect{req_id, code, std::nullopt, init}});
}

// One server message from its frame body; a message a test cannot read fails it.
inline proto::ServerMsg server_msg(std::span<const std::uint8_t> body) {
    auto outcome = proto::decode_server_msg(body);
    if (auto* m = std::get_if<proto::ServerMsg>(&outcome)) return std::move(*m);
    throw std::runtime_error("unreadable server message");
}

inline Bytes lane_header(std::uint64_t session_id, std::uint8_t lane) {
    Bytes h(9);
    for (int i = 0; i < 8; ++i) h[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(session_id >> (8 * i));
    h[8] = lane;
    return h;
}

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace tovrick::relay::testing
