#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "base/error.hpp"
#include "link/host/session/admitted_session.hpp"
#include "link/host/session/session_link.hpp"

namespace tovrick::link {

// Starts what an admitted session runs beside its driver, once its bulk lane is open:
// the lanes' merges (the controller's control lane read at once when it came with the
// handshake), the send queue and the media writer with the frame and audio channels, the
// command channel, the direct path, the clipboard-file service (not in view-only
// sessions) and the receive loop. Everything runs on `executor`; `relay` is the relay
// path the frame streams open on.
// The session's own lanes and the controller's control lane past the handshake (after
// IK it comes later, through the lane channel).
struct OpenedLanes {
    LaneSendPtr control;
    LaneSendPtr bulk;
    std::optional<LaneStream> controller_control;
};

Result<void> start_session_tasks(AdmittedSession& session, OpenedLanes lanes, std::shared_ptr<LaneConnection> relay,
                                 std::shared_ptr<Clock> clock, const SessionSetup& setup,
                                 const boost::asio::any_io_executor& executor);

}  // namespace tovrick::link
