#pragma once

// What the host does with the controller's sealed control datagrams and with the first
// frame of its control lane.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "base/error.hpp"
#include "link/direct/path_choice.hpp"
#include "link/host/session/frame_stream_history.hpp"
#include "link/host/session/input_clock.hpp"
#include "link/host/session/session_services.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/media/audio_bundle.hpp"
#include "proto/sealing.hpp"

namespace tovrick::link {

// The session's input clock with its lock, shared by the input and the ping path.
struct SharedInputClock {
    explicit SharedInputClock(SteadyTime epoch) : clock(epoch) {}
    bool check(std::uint64_t t, SteadyTime now) {
        std::lock_guard lock(mutex);
        return clock.check_input_clock(t, now);
    }
    std::mutex mutex;
    InputClock clock;
};

// Where the effects of the controller's feedback go.
struct FeedbackTargets {
    std::uint64_t session_id = 0;
    SharedInputClock* input_clock = nullptr;
    ControllerLiveness* liveness = nullptr;
    // Switched off (null) until the session driver installs it.
    std::function<MediaFeedback*()> feedback;
    std::array<std::shared_ptr<FrameStreamHistory>, 4> histories;  // by stream; null: none
    std::function<void(PathKind path, std::uint64_t t)> echo;
    std::function<void(std::uint64_t t)> pong;
};

// One datagram of the control channel; anything that is no sealed, decodable control
// datagram is dropped without a word.
void handle_control_datagram(const ControlDatagram& datagram, proto::Opener& opener, FeedbackTargets& targets,
                             SteadyTime now);

// The microphone side of the receive loop: packets not delivered before go to the sink
// once the session driver installed it, and are dropped until then.
struct MicTargets {
    ControllerLiveness* liveness = nullptr;
    std::function<MicSink*()> sink;
    AudioReceiveState received;
};

// One datagram of the microphone channel; short or unopenable ones are dropped silently.
void handle_mic_datagram(std::span<const std::uint8_t> datagram, proto::Opener& audio, MicTargets& targets,
                         SteadyTime now);

// The controller's first control-lane frame must be its handshake confirmation: a CBOR
// map (definite or not) keyed by unsigned integers.
Result<void> check_handshake_confirmation(std::span<const std::uint8_t> body);

}  // namespace tovrick::link
