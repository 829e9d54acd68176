#pragma once

// From a session the connect has registered to the running session task: the merges of
// the host's lanes, the reader's sources, our lanes' writers and the datagram keys.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "link/clock/clock.hpp"
#include "link/controller/connected_session.hpp"
#include "link/controller/session_supervisor.hpp"

namespace tovrick::link {

class EngineState;

// The engine's session runner: builds the session's inputs and runs it.
boost::asio::awaitable<void> run_connected_session(std::weak_ptr<EngineState> engine, ConnectedSession session);

}  // namespace tovrick::link
