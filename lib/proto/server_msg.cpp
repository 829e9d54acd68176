#include "server_msg.hpp"

#include <algorithm>

#include "framing.hpp"

namespace tovrick::proto {

ClientHello make_client_hello(PeerRole role, std::string name, std::string os) {
    return ClientHello{kProtocolVersion, role, std::move(name), std::move(os), kProtocolVersion, kProtocolVersion, 1};
}

std::expected<std::uint16_t, IncompatibleVersion> agree_version(const ServerHello& hello) {
    constexpr std::uint16_t ours_lo = kProtocolVersion;
    constexpr std::uint16_t ours_hi = kProtocolVersion;
    const std::uint16_t v = hello.version;
    const std::uint16_t server_lo = std::min(hello.min_version.value_or(v), v);
    const std::uint16_t agreed = std::min(ours_hi, v);
    if (agreed < std::max(ours_lo, server_lo)) return std::unexpected(IncompatibleVersion{v, kProtocolVersion});
    return agreed;
}

void encode_server_request_frame(Bytes& buffer, const ServerRequest& request) { append_message_frame(buffer, request); }

cbor::Outcome<ServerMsg> decode_server_msg(std::span<const std::uint8_t> body) {
    return cbor::decode_message<ServerMsg>(body);
}

cbor::DecodeResult<ServerHello> decode_server_hello(std::span<const std::uint8_t> body) {
    return cbor::decode<ServerHello>(body);
}

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }
std::string length_of(std::size_t n) { return "<" + std::to_string(n) + " bytes>"; }

std::string describe_grant(const SessionGrant& g) {
    return "SessionGrant { session_id: " + std::to_string(g.session_id) + ", host_name: " + quoted(g.host_name) +
           ", host_os: " + quoted(g.host_os) + ", resume: " + length_of(g.resume.size()) +
           ", observed: " + to_string(g.observed) + " }";
}

struct Describe {
    std::string operator()(const server_msg::Registered& m) const {
        return "Registered { code: " + std::to_string(m.code) + ", secret: " + length_of(m.secret.size()) + " }";
    }
    std::string operator()(const server_msg::ConnectResult& m) const {
        return "ConnectResult { req_id: " + std::to_string(m.req_id) +
               ", grant: " + (m.grant ? describe_grant(*m.grant) : "none") +
               ", error: " + (m.error ? std::to_string(m.error->wire()) : "none") + " }";
    }
    std::string operator()(const server_msg::Incoming& m) const {
        return "Incoming { session_id: " + std::to_string(m.session_id) + ", peer: Peer { name: " +
               quoted(m.peer.name) + ", ip: " + to_string(m.peer.ip) + " }, observed: " + to_string(m.observed) +
               ", init: " + length_of(m.init.size()) + " }";
    }
    std::string operator()(const server_msg::HostOnline& m) const {
        return "HostOnline { code: " + std::to_string(m.code) + " }";
    }
    std::string operator()(const server_msg::Rekeyed& m) const {
        return "Rekeyed { secret: " + length_of(m.secret.size()) + " }";
    }
};

}  // namespace

std::string describe(const ServerMsg& message) { return std::visit(Describe{}, message); }

}  // namespace tovrick::proto
