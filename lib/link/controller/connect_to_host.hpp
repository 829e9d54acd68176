#pragma once

// One console `connect`: from what was typed to a running, registered session and the
// reply. Each wait has its own deadline; a failed attempt leaves nothing behind.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "link/controller/controller_engine.hpp"
#include "proto/secret_bytes.hpp"

namespace tovrick::link {

inline constexpr std::chrono::seconds kServerAnswerWait{10};
inline constexpr std::chrono::seconds kHostLaneWait{10};

struct ConnectOutcome {
    std::uint32_t sid = 0;
    std::string code;  // "ddd ddd ddd", or "ddd ddd" for a six-digit code
    std::string host_name;
    std::string host_os;
    proto::Secret16 resume;
    std::string host_key;  // 64 lowercase hexadecimal digits
    std::string safety;    // "ddd-ddd"
};

// {sid, code, hostName, hostOs, resume, hostKey, safety}, in that order.
JsonText connect_reply(const ConnectOutcome& outcome);

boost::asio::awaitable<std::expected<ConnectOutcome, Problem>> connect_to_host(std::shared_ptr<EngineState> engine,
                                                                               ConnectStart& start,
                                                                               SessionConsole console);

// The task of one connect call: connects and sends its one reply.
boost::asio::awaitable<void> run_connect_call(std::shared_ptr<ControllerEngine> engine, ConsoleSink sink,
                                              ConnectStart start);

// Keeps a connected session's lanes and keys until the session is aborted: the session
// runner for an engine that was given none.
boost::asio::awaitable<void> hold_session(ConnectedSession session);

}  // namespace tovrick::link
