#pragma once

// A desktop session's share of the host's clipboard: on each clipboard tick the host's
// new text goes to the controller, and the controller's text goes onto the host's
// clipboard, both only with the clipboard permission (the watch is armed only then).

#include <chrono>

#include "host/session/desktop_session.hpp"

namespace tovrick::host {

inline constexpr auto kClipboardPollPeriod = std::chrono::milliseconds(300);

// Sends what changed on the host's clipboard. A text the send queue refuses is dropped
// with a warning; images and copied files need a clipboard-file service to be offered
// through, which these sessions have not got, so they stay on the host.
void send_clipboard_change(DesktopSession& session);

// The controller's clipboard text, for an armed watch.
void take_controller_text(DesktopSession& session, std::string text);

}  // namespace tovrick::host
