#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "link/console/console_session.hpp"
#include "link/controller/controller_engine.hpp"
#include "link/session/reconnect_backoff.hpp"

namespace tovrick::link {

struct ServerTaskOptions {
    std::function<void(const ServerState&)> on_server_state;
    std::function<void(std::uint32_t code)> on_host_online;
    // The back-off's jitter, and which traffic source run_server_messages tries first.
    std::shared_ptr<Random> random = system_random();
};

// The engine's connection to the server for as long as the engine lives: connects,
// installs the handles connect attempts use, runs the traffic, cleans up, waits the
// back-off and connects again. Every change of state is reported.
boost::asio::awaitable<void> controller_server_task(std::shared_ptr<EngineState> engine, ServerTaskOptions options);

// The engine of one console connection, with its server task started and handed to it.
std::shared_ptr<ControllerEngine> start_controller_engine(boost::asio::any_io_executor executor,
                                                          EngineOptions options, ConsoleCallbacks callbacks);

}  // namespace tovrick::link
