#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "link/secure/handshake_io.hpp"
#include "link/secure/handshake_problem.hpp"
#include "link/secure/key_schedule.hpp"
#include "link/secure/noise_handshake.hpp"
#include "link/secure/spake2.hpp"

namespace tovrick::link {

struct ControllerPairing {
    std::string code;           // the typed pairing code, already normalised
    std::uint32_t control_code; // the control code the controller dialled
};

struct ControllerHandshakeInputs {
    Key32 static_key;
    std::vector<std::uint8_t> intro = {};  // the encoded ControllerIntro
    std::optional<PublicKey> known_host_key = {};
    std::optional<ControllerPairing> pairing = {};
    std::chrono::milliseconds io_deadline = handshake_io_deadline;
};

struct ControllerHandshakeResult {
    SessionKeys keys;
    HostVerdict verdict;
};

// The controller's handshake between its first message, which travels with the connect
// request, and the rest, which runs on the session's control lanes.
class PendingHandshake {
public:
    // The encoded HandshakeInit for the connect request.
    const std::vector<std::uint8_t>& init() const noexcept { return init_; }
    std::uint32_t pattern() const noexcept { return pattern_; }

    // Runs the remaining steps on the control lanes; consumes the pending state.
    boost::asio::awaitable<std::expected<ControllerHandshakeResult, HandshakeProblem>> complete(
        HandshakeStream& stream);

private:
    friend Result<PendingHandshake> initiate_handshake(ControllerHandshakeInputs inputs);
    PendingHandshake(ControllerHandshakeInputs inputs, NoiseHandshake noise, std::optional<Spake2> spake,
                     std::vector<std::uint8_t> init, std::uint32_t pattern)
        : inputs_(std::move(inputs)), noise_(std::move(noise)), spake_(std::move(spake)), init_(std::move(init)),
          pattern_(pattern) {}

    boost::asio::awaitable<std::expected<HandshakeReply, HandshakeProblem>> next_reply(HandshakeStream& stream);
    std::expected<void, HandshakeProblem> read_host_message(const HandshakeReply& reply);
    boost::asio::awaitable<std::expected<void, HandshakeProblem>> send_finish(HandshakeStream& stream);
    std::expected<HostVerdict, HandshakeProblem> open_verdict(const HandshakeReply& reply, SessionKeys& keys);

    ControllerHandshakeInputs inputs_;
    NoiseHandshake noise_;
    std::optional<Spake2> spake_;
    std::vector<std::uint8_t> init_;
    std::uint32_t pattern_;
};

// Chooses the pattern and builds the first handshake message (steps up to the connect request).
Result<PendingHandshake> initiate_handshake(ControllerHandshakeInputs inputs);

// The SPAKE2 password: pairing label, control code (u32 LE), pairing code.
std::vector<std::uint8_t> pairing_password(std::uint32_t control_code, std::string_view pairing_code);

}  // namespace tovrick::link
