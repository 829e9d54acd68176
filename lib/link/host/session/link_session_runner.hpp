#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

#include "link/host/host_link.hpp"
#include "link/host/session/host_session.hpp"
#include "link/host/session/session_link.hpp"

namespace tovrick::link {

// What every session of the link gets besides its announcement.
struct LinkSessionOptions {
    boost::asio::any_io_executor blocking;  // none: the session's own executor
    std::shared_ptr<Clock> clock;           // the sessions' timers; none: the steady clock
    GatherInputs addresses;                 // how sessions gather direct addresses; `observed` is each one's own
    std::function<std::shared_ptr<ClipboardFileService>(std::shared_ptr<FileSink>)> file_service;
    std::function<std::shared_ptr<FsManager>()> file_manager;
};

// Runs each controller the server announces as a host session over the announcing
// connection's lanes, datagrams and direct endpoint.
class LinkSessionRunner final : public HostSessionRunner {
public:
    LinkSessionRunner(HostSessionEnv env, LinkSessionOptions options)
        : env_(std::move(env)), options_(std::move(options)) {}

    boost::asio::awaitable<void> run_host_session(IncomingSession session) override;

private:
    HostSessionEnv env_;
    LinkSessionOptions options_;
};

// The session driver until the real one comes: greets the controller with `Hello`,
// starts the direct path and waits until the controller's commands end.
class GreetingDriver final : public SessionDriver {
public:
    explicit GreetingDriver(proto::HostHello hello) : hello_(std::move(hello)) {}

    boost::asio::awaitable<Result<void>> drive_session(AdmittedSession& session, SessionState& state,
                                                       EndingSlot& ending) override;
    std::unique_ptr<TerminalAttachment> attach_terminals(const AdmittedSession& session) override;

private:
    proto::HostHello hello_;
};

}  // namespace tovrick::link
