#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_writer.hpp"

namespace tovrick::link {

// What can go wrong for a controller, as replies, session ends, the server
// connection's state and log lines show it. The order is fixed: the web interface
// and the host's status rely on the names, and positions are stable.
enum class ProblemKind : std::uint8_t {
    ServerUnreachable,
    CertMismatch,
    Incompatible,
    ServerLost,
    NotConnected,
    InvalidCode,
    CodeNotFound,
    RateLimited,
    HostBusy,
    ServerTimeout,
    HostOffline,
    HostKeyChanged,
    PairingRequired,
    PairingFailed,
    PairingUnavailable,
    PeerIncompatible,
    TerminalUnavailable,
    ApplicationUnavailable,
    HostEnded,
    HostUnresponsive,
    Kicked,
    CodeChanged,
    SessionEnded,
    NoSession,
    NoClipboardText,
    Failed,
};

inline constexpr std::size_t kProblemKinds = 26;

struct Problem {
    ProblemKind kind = ProblemKind::Failed;
    std::string detail;      // ServerUnreachable, ServerLost, Failed
    std::uint16_t peer = 0;  // Incompatible: the server's version; PeerIncompatible: the host's
    std::uint16_t ours = 0;  // Incompatible, PeerIncompatible: this program's version

    static Problem of(ProblemKind kind) { return {kind, {}, 0, 0}; }
    static Problem failed(std::string detail) { return {ProblemKind::Failed, std::move(detail), 0, 0}; }
    static Problem server_unreachable(std::string detail) {
        return {ProblemKind::ServerUnreachable, std::move(detail), 0, 0};
    }
    static Problem server_lost(std::string detail) { return {ProblemKind::ServerLost, std::move(detail), 0, 0}; }
    static Problem incompatible(std::uint16_t server, std::uint16_t client) {
        return {ProblemKind::Incompatible, {}, server, client};
    }
    static Problem peer_incompatible(std::uint16_t host, std::uint16_t ours) {
        return {ProblemKind::PeerIncompatible, {}, host, ours};
    }

    // The camelCase name under "kind" ("serverUnreachable").
    std::string_view tag() const noexcept;
    // The sentence for logs and plain-text display, without a final period.
    std::string text() const;
    // Whether a session that ends with this problem may be tried again.
    bool retry() const noexcept;
    // {"kind":...} with the kind's members in their fixed order.
    void write_json(JsonWriter& out) const;

    // Equal kinds with equal members; members a kind does not carry are not compared.
    bool operator==(const Problem& other) const noexcept;
};

// A generic error as a problem: `failed` with the whole message-and-causes text.
Problem to_controller_error(const Error& error);

// The problem for a connect request the server refused, by its reason number.
Problem refusal_to_error(std::uint32_t reason);

enum class ServerPhase : std::uint8_t { connecting, connected, disconnected };

// The state of one server connection; `reason` is set exactly when disconnected.
struct ServerState {
    ServerPhase phase = ServerPhase::connecting;
    std::optional<Problem> reason;

    static ServerState connecting() { return {}; }
    static ServerState connected() { return {ServerPhase::connected, std::nullopt}; }
    static ServerState disconnected(Problem why) { return {ServerPhase::disconnected, std::move(why)}; }

    // {"state":"connecting"}, {"state":"connected"} or {"state":"disconnected","reason":{...}}.
    void write_json(JsonWriter& out) const;
    bool operator==(const ServerState&) const = default;
};

}  // namespace tovrick::link
