#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "link/secure/handshake_io.hpp"
#include "link/secure/host_admission.hpp"
#include "link/secure/key_schedule.hpp"

namespace tovrick::link {

struct HostHandshakeInputs {
    Key32 static_key;
    std::uint32_t control_code;  // from the incoming-connection notice
    HostAdmission& admission;
    std::chrono::milliseconds io_deadline = handshake_io_deadline;
};

struct HostHandshakeResult {
    SessionKeys keys;
    proto::ControllerIntro intro;
};

// The host's end of the handshake: the HandshakeInit bytes of the incoming-connection
// notice, then the control lanes. Where a step refuses, the refusal is written before
// the error returns. The inputs go by reference, so every caller names them first (g++ 12
// destroys a temporary twice when it is handed by value inside a co_await); they must
// outlive the call.
boost::asio::awaitable<Result<HostHandshakeResult>> respond_handshake(std::span<const std::uint8_t> init_bytes,
                                                                     HandshakeStream& stream,
                                                                     HostHandshakeInputs& inputs);

}  // namespace tovrick::link
