#pragma once

#include <memory>

#include "link/host/session/controller_streams.hpp"

namespace tovrick::link {

// Media moved to another path: once the session driver installed the flow feedback,
// its windows restart (in full when the path changed); a changed path also asks every
// stream for a key frame, unless the command channel is gone or full.
void media_moved(ReceiveOutlets& outlets, const std::weak_ptr<SessionCommands>& commands, bool changed);

}  // namespace tovrick::link
