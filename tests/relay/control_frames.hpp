#pragma once

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "link/relay/relay_stream.hpp"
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

using SavedCode = std::optional<std::pair<std::uint32_t, proto::Secret16>>;

// Without a saved code the host asks for a fresh one.
inline Bytes register_request(const SavedCode& saved = std::nullopt, bool rekey = false) {
    return framed(proto::ServerRequest{proto::server_request::Register{saved, true, rekey}});
}

inline Bytes connect_request(std::uint32_t req_id, std::uint32_t code, const Bytes& init,
                             const std::optional<proto::Secret16>& resume = std::nullopt) {
    return framed(proto::ServerRequest{proto::server_request::Connect{req_id, code, resume, init}});
}

inline Bytes release_code_request() { return framed(proto::ServerRequest{proto::server_request::ReleaseCode{}}); }

inline Bytes rekey_request(const proto::Secret16& secret) {
    return framed(proto::ServerRequest{proto::server_request::Rekey{secret}});
}

// One server message from its frame body; a message a test cannot read fails it.
inline proto::ServerMsg server_msg(std::span<const std::uint8_t> body) {
    auto outcome = proto::decode_server_msg(body);
    if (auto* m = std::get_if<proto::ServerMsg>(&outcome)) return std::move(*m);
    throw std::runtime_error("unreadable server message");
}

// The body of the next frame on a control stream; none when the stream fails first.
inline boost::asio::awaitable<std::optional<Bytes>> read_frame_body(link::LinkRecvStream& in) {
    std::array<std::uint8_t, 4> len{};
    const auto header = co_await in.read_exact(len);
    if (!header) co_return std::nullopt;
    Bytes body(static_cast<std::size_t>(len[0] | len[1] << 8 | len[2] << 16 | len[3] << 24));
    const auto read = co_await in.read_exact(body);
    if (!read) co_return std::nullopt;
    co_return body;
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
