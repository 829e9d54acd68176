#pragma once

// Keeping a desktop session's displays and stream views in step with its encoder
// threads: waiting for a display to appear, (re)starting and stopping pipelines when the
// views change, and following changes of the host's display topology.

#include <chrono>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "host/session/desktop_session.hpp"

namespace tovrick::host {

// Enumerates every 300 ms (the first time 300 ms after the call) until a display shows
// up or `timeout` has passed; empty then.
boost::asio::awaitable<std::vector<proto::DisplayInfo>> wait_for_displays(const DisplaySeams& seams,
                                                                         std::chrono::milliseconds timeout);

// Shows `views`: each stream whose display changed gets a new pipeline, the others get
// the current settings, streams beyond the views stop. Whether the views changed (their
// count, or a display).
boost::asio::awaitable<Result<bool>> show_displays(DesktopSession& session, std::vector<proto::StreamView> views);

// Re-reads the host's displays and follows a change: views are carried over by display
// name, and while the session shows an extended virtual display alone, the previous
// displays and views are kept to come back to. Fails with a refused message.
boost::asio::awaitable<Result<void>> handle_displays_changed(DesktopSession& session);

// The displays the views show, in view order; a 1 × 1 placeholder when none exists.
std::vector<proto::DisplayInfo> displays_of_views(std::span<const proto::StreamView> views,
                                                  std::span<const proto::DisplayInfo> displays);

// The session's displays, the first view's display as the current one and every view's.
proto::host_msg::Displays displays_message(const DesktopSession& session);

}  // namespace tovrick::host
