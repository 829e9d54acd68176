#pragma once

// One announced controller's session from admission to its audit line.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "link/flow/flow_state.hpp"
#include "link/host/session/accept_controller.hpp"
#include "link/host/session/session_audit.hpp"
#include "link/host/session/session_services.hpp"
#include "proto/net_addr.hpp"

namespace tovrick::link {

enum class ControlTransport : std::uint8_t { quic, wss };

struct SessionAnnouncement {
    std::uint64_t session_id = 0;
    std::string peer_name;
    proto::IpAddr peer_ip;
    ControlTransport transport = ControlTransport::quic;
};

// The end-of-control registration of a session that became active.
class EndOfControl {
public:
    virtual ~EndOfControl() = default;
    virtual void controller_left(bool clean) = 0;
};

// Filled by the driver when the session becomes active; emptied by the session task.
class EndingSlot {
public:
    void fill(std::shared_ptr<EndOfControl> registration) {
        std::lock_guard lock(mutex_);
        registration_ = std::move(registration);
    }
    // Fills an empty slot with what `make` returns, called under the slot's lock; a slot
    // that already holds a registration stays as it is and `make` is not called.
    template <class Make>
    bool fill_once(Make&& make) {
        std::lock_guard lock(mutex_);
        if (registration_) return false;
        registration_ = std::forward<Make>(make)();
        return true;
    }
    std::shared_ptr<EndOfControl> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(registration_, nullptr);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<EndOfControl> registration_;
};

enum class SessionShape : std::uint8_t { desktop, application, terminal };

struct SessionPermissions {
    bool input = false;
    bool files = false;
    bool clipboard = false;
    bool audio = false;
    bool privacy = false;
    bool operator==(const SessionPermissions&) const = default;
};

// What the driver builds up for a session; the session task takes it down in a fixed
// order by the session's shape. Each step is a no-op until the driver has something.
class SessionResources {
public:
    virtual ~SessionResources() = default;
    virtual void drop_pending_consent() {}
    virtual void stop_input() {}
    // Waits for each running pipeline to stop, in stream slot order.
    virtual boost::asio::awaitable<void> stop_pipelines() { co_return; }
    virtual void unsubscribe_audio() {}
    virtual void release_mic() {}
    virtual void drop_host_session() {}
    virtual boost::asio::awaitable<void> stop_window_stream() { co_return; }
};

using SessionFlows = std::array<std::shared_ptr<FlowState>, kFlowStreams>;

// The session as the driver receives it.
struct SessionState {
    SessionShape shape = SessionShape::desktop;
    bool view_only = false;
    bool consent_needed = false;
    bool approved = false;
    SessionPermissions permissions;
    // Raised by the driver only when files are permitted, the session is not view only
    // and consent is settled.
    bool file_access = false;
    SessionFlows flows;  // desktop and application sessions
    std::unique_ptr<SessionResources> resources = std::make_unique<SessionResources>();
    std::unique_ptr<TerminalAttachment> terminal;  // terminal sessions
};

// The host session driver: it runs the admitted session until it ends.
class SessionDriver {
public:
    virtual ~SessionDriver() = default;
    virtual boost::asio::awaitable<Result<void>> drive_session(AdmittedSession& session, SessionState& state,
                                                               EndingSlot& ending) = 0;
    // A terminal session's hold on the terminal registry.
    virtual std::unique_ptr<TerminalAttachment> attach_terminals(const AdmittedSession& session) = 0;
};

// What the application lends every session task.
struct HostSessionEnv {
    HostHooks* hooks = nullptr;
    SessionDriver* driver = nullptr;
    HostDevices* devices = nullptr;
    SessionAuditLog* audit = nullptr;
    std::function<std::string()> access_mode;  // "hybrid", "assisted" or "unattended"
    std::function<bool()> unattended_access;
    std::function<std::chrono::system_clock::time_point()> wall_clock;
};

// Admits the controller, runs the driver, takes the session down and appends its audit
// line (also for a refused controller). Never fails to its spawner.
boost::asio::awaitable<void> run_host_session(SessionAnnouncement announcement, AdmissionRequest& admission,
                                              HostSessionEnv& env);

}  // namespace tovrick::link
