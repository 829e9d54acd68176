#pragma once

// How a desktop or view-only session applies one controller command: while consent is
// pending only the wishes for the later start are kept; once it is settled each command
// acts within the permissions the local user granted. A view-only session only watches
// and listens.

#include <boost/asio/awaitable.hpp>

#include "host/session/desktop_session.hpp"
#include "link/host/session/session_command.hpp"

namespace tovrick::host {

struct CommandServices {
    HostAudio* audio = nullptr;
    Microphone* mic = nullptr;
    Gamepads* gamepads = nullptr;
};

// The error ends the session.
boost::asio::awaitable<Result<void>> apply_desktop_command(DesktopSession& session, const link::SessionState& state,
                                                           link::SessionCommand command, CommandServices& services);

// The controller's microphone wish: on, the session becomes the owner unless it is one
// already; off, it gives up what it holds and tells the controller the state that
// concerns it. The error ends the session.
boost::asio::awaitable<Result<void>> set_mic_wanted(DesktopSession& session, bool on, Microphone& mic);

// Whether a key-frame request for frames after `after` still needs a new key frame: none
// was sent yet, or the last one is not newer than that frame.
bool keyframe_wanted(std::uint32_t last_keyframe, std::uint32_t after);

}  // namespace tovrick::host
