#pragma once

// The main loop's sources as the session's link provides them: the receive loop's
// commands and handshake confirmation, the local user's end request, the media writer
// and the controller's liveness record.

#include <boost/asio/any_io_executor.hpp>

#include "host/session/main_loop.hpp"
#include "host/session/session_start.hpp"
#include "link/host/session/session_link.hpp"
#include "link/lanes/task_set.hpp"

namespace tovrick::host {

class LinkLoopSources final : public LoopSources {
public:
    // Takes the confirmation over: the link keeps one that is already closed, so nobody
    // else waits on it.
    LinkLoopSources(link::SessionLink& link, LocalEndRequest local, link::Clock& clock,
                    const boost::asio::any_io_executor& executor);
    // Closes the confirmation it took, so that a late one is discarded.
    ~LinkLoopSources() override;
    LinkLoopSources(const LinkLoopSources&) = delete;
    LinkLoopSources& operator=(const LinkLoopSources&) = delete;

    void watch(const DoorbellPtr& bell) override;
    std::optional<bool> confirmation() override;
    std::optional<link::SessionCommand> next_command() override;
    std::optional<proto::ByeReason> local_end() override { return local_.news(); }
    std::optional<std::optional<Result<void>>> writer_end() override;
    std::chrono::steady_clock::duration since_last_heard() override;

private:
    link::SessionLink& link_;
    std::shared_ptr<link::HandshakeConfirmed> confirmed_;
    LocalEndRequest local_;
    link::Clock& clock_;
    link::TaskSet watchers_;
};

}  // namespace tovrick::host
