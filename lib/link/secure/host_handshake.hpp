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
// the error returns. An ordinary function handing its arguments to the coroutine, so
// callers may build the inputs inside their co_await.
boost::asio::awaitable<Result<HostHandshakeResult>> respond_handshake(std::span<const std::uint8_t> init_bytes,
                                                                     HandshakeStream& stream,
                                                                     HostHandshakeInputs inputs);

}  // namespace tovrick::link
