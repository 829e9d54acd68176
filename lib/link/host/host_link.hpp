#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/unbounded_queue.hpp"
#include "base/watch.hpp"
#include "link/direct/direct_hub.hpp"
#include "link/host/host_status.hpp"
#include "link/host/local_disconnect.hpp"
#include "link/host/pairing_state.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/net/connect_server.hpp"
#include "link/random/random.hpp"
#include "proto/server_msg.hpp"

// One connection of the host to the server: registration under its control code, the
// sessions the server announces, and the local user's commands.
namespace tovrick::link {

using HostCommandQueue = UnboundedQueue<HostCommand>;

struct SavedCode {
    std::uint32_t code = 0;
    proto::Secret16 secret;
    bool operator==(const SavedCode&) const = default;
};

// What one generation of the link works on; it outlives each connection.
struct Registration {
    std::optional<SavedCode> saved;
    bool rekey_pending = false;
};

// What a session task gets of the connection that announced it.
struct IncomingSession {
    std::uint64_t session_id = 0;
    proto::Peer peer;
    proto::SocketAddr observed;
    proto::Bytes init;
    std::shared_ptr<ServerLink> link;
    std::shared_ptr<LaneTable> lanes;
    std::shared_ptr<DirectHub> direct;  // none over the WebSocket or when unavailable
    std::shared_ptr<LocalDisconnect> local;
    std::uint64_t local_seen = 0;  // commands after this version are for the session
    std::uint32_t code = 0;
};

// Runs one announced controller's session to its end.
class HostSessionRunner {
public:
    virtual ~HostSessionRunner() = default;
    virtual boost::asio::awaitable<void> run_host_session(IncomingSession session) = 0;
};

// What the application lends every connection.
struct HostLinkServices {
    std::shared_ptr<PairingState> pairing;
    HostStatusHandle status;
    // A code or secret was assigned; `persist` when it differs from the saved one.
    std::function<boost::asio::awaitable<void>(std::uint32_t code, const proto::Secret16& secret, bool persist)>
        on_control_code;
    // The code was given up for a new one.
    std::function<boost::asio::awaitable<void>()> forget_control_code;
    std::shared_ptr<HostSessionRunner> sessions;
    std::function<void()> end_all_terminals;
    ConnectOptions connect;
    // Picks where the main loop starts polling its sources.
    std::shared_ptr<Random> random = system_random();
};

// Why a connection ended: a connect failure comes as the controller's error kind.
struct HostLinkError {
    Error error;
    std::optional<ControllerError> controller;
};

inline constexpr std::chrono::seconds kRegisterWait{10};
inline constexpr std::chrono::seconds kCloseAfterStreamEnd{2};
inline constexpr std::chrono::milliseconds kNewCodeDrain{800};
inline constexpr std::chrono::seconds kReleaseWait{2};

// Success only after the code was released for a new one (NewCode).
boost::asio::awaitable<std::expected<void, HostLinkError>> run_host_link(std::shared_ptr<const ServerConfig> relay,
                                                                         Registration& registration, bool persistent,
                                                                         HostCommandQueue& commands,
                                                                         const HostLinkServices& services);

}  // namespace tovrick::link
