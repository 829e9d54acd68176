#pragma once

// The records of the server control stream: the hellos, the peer's requests and the
// server's messages.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "net_addr.hpp"
#include "record_fields.hpp"
#include "secret_bytes.hpp"

namespace tovrick::proto {

using Secret16 = SecretBytes<16>;

inline constexpr std::uint16_t kProtocolVersion = 10;

enum class PeerRoleValue : std::uint8_t { host, controller };
using PeerRole = OpenEnum<PeerRoleValue, 2>;

// The first frame a peer writes on a new control stream; always seven items.
struct ClientHello {
    std::uint16_t version = kProtocolVersion;
    PeerRole role;
    std::string name;
    std::string os;
    std::optional<std::uint16_t> min_version;
    std::optional<std::uint16_t> max_version;
    std::optional<std::uint64_t> client_value;
    static constexpr std::string_view type_name = "ClientHello";
    static auto fields() {
        return std::tuple{req(&ClientHello::version, "version"),         req(&ClientHello::role, "role"),
                          req(&ClientHello::name, "name"),               req(&ClientHello::os, "os"),
                          opt(&ClientHello::min_version, "min_version"), opt(&ClientHello::max_version, "max_version"),
                          opt(&ClientHello::client_value, "client_value")};
    }
    bool operator==(const ClientHello&) const = default;
};

// The hello this program writes: versions 10 to 10 and the client value 1.
ClientHello make_client_hello(PeerRole role, std::string name, std::string os);

struct ServerHello {
    std::uint16_t version = 0;
    std::optional<std::uint64_t> server_value_a;
    std::optional<std::uint16_t> min_version;
    std::uint64_t server_value_b = 0;
    static constexpr std::string_view type_name = "ServerHello";
    static auto fields() {
        return std::tuple{req(&ServerHello::version, "version"), opt(&ServerHello::server_value_a, "server_value_a"),
                          opt(&ServerHello::min_version, "min_version"),
                          def(&ServerHello::server_value_b, "server_value_b")};
    }
    bool operator==(const ServerHello&) const = default;
};

struct IncompatibleVersion {
    std::uint16_t server = 0;
    std::uint16_t ours = kProtocolVersion;
    bool operator==(const IncompatibleVersion&) const = default;
};

// The version both sides speak, or why there is none.
std::expected<std::uint16_t, IncompatibleVersion> agree_version(const ServerHello& hello);

namespace server_request {
struct Register {
    std::optional<std::pair<std::uint32_t, Secret16>> saved;  // control code and secret
    bool persistent = false;  // the host can keep its code across restarts
    bool rekey = false;       // a rekey asked for on an earlier connection is still owed
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Register";
    static auto fields() {
        return std::tuple{opt(&Register::saved, "saved"), req(&Register::persistent, "persistent"),
                          req(&Register::rekey, "rekey")};
    }
    bool operator==(const Register&) const = default;
};
struct Connect {
    std::uint32_t req_id = 0;
    std::uint32_t code = 0;
    std::optional<Secret16> resume;
    Bytes init;  // the controller's first handshake message
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view type_name = "Connect";
    static auto fields() {
        return std::tuple{req(&Connect::req_id, "req_id"), req(&Connect::code, "code"), opt(&Connect::resume, "resume"),
                          req(&Connect::init, "init")};
    }
    bool operator==(const Connect&) const = default;
};
// The host gives its code up before it closes, to register afresh under a new one.
struct ReleaseCode {
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "ReleaseCode";
    static auto fields() { return std::tuple{}; }
    bool operator==(const ReleaseCode&) const = default;
};
// A new secret for the host's code, which voids every resume token issued before.
struct Rekey {
    Secret16 secret;  // the current one
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "Rekey";
    static auto fields() { return std::tuple{req(&Rekey::secret, "secret")}; }
    bool operator==(const Rekey&) const = default;
};
}  // namespace server_request

using ServerRequest =
    std::variant<server_request::Register, server_request::Connect, server_request::ReleaseCode, server_request::Rekey>;

enum class ConnectErrorValue : std::uint8_t { NotFound, RateLimited, Busy, Offline, Revoked };
using ConnectError = OpenEnum<ConnectErrorValue, 5>;

struct SessionGrant {
    std::uint64_t session_id = 0;
    std::string host_name;
    std::string host_os;
    Secret16 resume;  // reconnect token
    SocketAddr observed;
    static constexpr std::string_view type_name = "SessionGrant";
    static auto fields() {
        return std::tuple{req(&SessionGrant::session_id, "session_id"), req(&SessionGrant::host_name, "host_name"),
                          req(&SessionGrant::host_os, "host_os"), req(&SessionGrant::resume, "resume"),
                          req(&SessionGrant::observed, "observed")};
    }
    bool operator==(const SessionGrant&) const = default;
};

struct Peer {
    std::string name;
    IpAddr ip;
    static constexpr std::string_view type_name = "Peer";
    static auto fields() { return std::tuple{req(&Peer::name, "name"), req(&Peer::ip, "ip")}; }
    bool operator==(const Peer&) const = default;
};

namespace server_msg {
struct Registered {
    std::uint32_t code = 0;
    Secret16 secret;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Registered";
    static auto fields() { return std::tuple{req(&Registered::code, "code"), req(&Registered::secret, "secret")}; }
    bool operator==(const Registered&) const = default;
};
struct ConnectResult {
    std::uint32_t req_id = 0;
    std::optional<SessionGrant> grant;
    std::optional<ConnectError> error;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view type_name = "ConnectResult";
    static auto fields() {
        return std::tuple{req(&ConnectResult::req_id, "req_id"), opt(&ConnectResult::grant, "grant"),
                          opt(&ConnectResult::error, "error")};
    }
    bool operator==(const ConnectResult&) const = default;
};
struct Incoming {
    std::uint64_t session_id = 0;
    Peer peer;
    SocketAddr observed;
    Bytes init;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "Incoming";
    static auto fields() {
        return std::tuple{req(&Incoming::session_id, "session_id"), req(&Incoming::peer, "peer"),
                          req(&Incoming::observed, "observed"), req(&Incoming::init, "init")};
    }
    bool operator==(const Incoming&) const = default;
};
struct HostOnline {
    std::uint32_t code = 0;
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "HostOnline";
    static auto fields() { return std::tuple{req(&HostOnline::code, "code")}; }
    bool operator==(const HostOnline&) const = default;
};
struct Rekeyed {
    Secret16 secret;
    static constexpr std::int64_t wire = 5;
    static constexpr std::string_view type_name = "Rekeyed";
    static auto fields() { return std::tuple{req(&Rekeyed::secret, "secret")}; }
    bool operator==(const Rekeyed&) const = default;
};
}  // namespace server_msg

using ServerMsg = std::variant<server_msg::Registered, server_msg::ConnectResult, server_msg::Incoming,
                               server_msg::HostOnline, server_msg::Rekeyed>;

// Appends one frame holding the request.
void encode_server_request_frame(Bytes& buffer, const ServerRequest& request);

// A frame body: the message, the unknown-message outcome or a decode error.
cbor::Outcome<ServerMsg> decode_server_msg(std::span<const std::uint8_t> body);
cbor::DecodeResult<ServerHello> decode_server_hello(std::span<const std::uint8_t> body);

// The diagnostic text form. Secrets, resume tokens and handshake bytes show only their
// length.
std::string describe(const ServerMsg& message);

}  // namespace tovrick::proto

template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::ServerRequest> = "ServerRequest";
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::ServerMsg> = "ServerMsg";
