#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/watch.hpp"
#include "link/host/pairing_snapshot.hpp"
#include "link/session/controller_error.hpp"

// The host's status as the application shows it, shared between the host engine and
// the user interface.
namespace tovrick::link {

// One connected controller.
struct ConnectedController {
    std::uint64_t session_id = 0;
    std::string name;
    std::string ip;
    std::string safety;
    bool application = false;
    bool terminal = false;
    bool view_only = false;
    bool operator==(const ConnectedController&) const = default;
};

struct ConsentChatLine {
    std::string from;
    std::string text;
    std::uint64_t ts_ms = 0;
    bool operator==(const ConsentChatLine&) const = default;
};

// A session waiting for the local user's approval.
struct ConsentRequestView {
    std::uint64_t session_id = 0;
    std::string name;
    std::string ip;
    std::string safety;
    std::string mode;
    std::uint64_t created_at_ms = 0;
    std::uint32_t timeout_secs = 0;
    std::vector<ConsentChatLine> chat;
    bool operator==(const ConsentRequestView&) const = default;
};

struct HostStatus {
    ServerState server;
    std::optional<std::uint32_t> code;
    std::vector<ConnectedController> controllers;
    std::vector<ConsentRequestView> pending_consents;
    bool unattended_access = false;
    bool lock_on_end = false;
    std::optional<bool> prevent_sleep;  // undecided until its setter runs
    bool remote_terminal = false;
    std::optional<std::string> pairing_code;  // none until the identity gate publishes it
    std::size_t paired = 0;
    bool pairing_locked = false;
    bool operator==(const HostStatus&) const = default;
};

using HostStatusWatch = Watch<HostStatus>;
using HostStatusHandle = std::shared_ptr<HostStatusWatch>;

// Stores code, paired count and lock flag; watchers are woken only when one changed.
void publish_pairing_status(HostStatusWatch& status, const PairingSnapshot& snapshot);
// Sets the server state, waking watchers only when it changed.
void publish_server_state(HostStatusWatch& status, ServerState state);

}  // namespace tovrick::link
