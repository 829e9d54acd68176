#pragma once

// Input that arrives while files offered to the host wait for its confirmation is held
// back, for at most a second, so that a paste lands after the files are in place; then
// it goes out in the order it came.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "link/controller/session_handle.hpp"
#include "link/relay/clock.hpp"

namespace tovrick::link {

inline constexpr std::chrono::seconds kInputGateWait{1};

// The input command's way to the queue: sent at once, or held while an offer is
// pending (the gate then starts its task on `executor`). Ok when held.
CommandResult gate_input(const SessionHandle& session, proto::controller_msg::Input input,
                         const boost::asio::any_io_executor& executor, std::shared_ptr<Clock> clock);

// Waits for the pending offer to clear or the second to pass, then sends what the gate
// holds, also what arrives meanwhile, and opens it.
boost::asio::awaitable<void> run_input_gate(std::shared_ptr<FileService> files, std::shared_ptr<InputGate> gate,
                                            std::shared_ptr<CommandQueue> commands, std::shared_ptr<Clock> clock);

// Drops what the gate holds and shuts it for good (the session was disconnected).
void shut_input_gate(InputGate& gate);

}  // namespace tovrick::link
