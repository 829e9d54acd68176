#pragma once

// What a session starts of the host's devices: the keep-display-on request, input
// injection, system audio, the microphone and the gamepads. Each has its own subsystem;
// the session knows them only through these interfaces.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/watch.hpp"
#include "host/application/window_input.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::host {

// The desktop injector takes the same commands as a shared window's.
using InputThread = WindowInputThread;

class HostPower {
public:
    virtual ~HostPower() = default;
    // One count of the process-wide keep-display-on request.
    virtual void keep_display_on() = 0;
    virtual void release_display_request() = 0;
    // Turns the display on once, without keeping it on.
    virtual void wake_display() = 0;
    virtual Result<void> terminal_keep_awake() = 0;
};

class InputInjection {
public:
    virtual ~InputInjection() = default;
    // None when the thread can't start: the controller's input is then ignored.
    virtual std::unique_ptr<InputThread> start_inject_thread(std::uint64_t session_id) = 0;
};

// The failure text while a session's audio fails; none while it works.
using AudioStatus = Watch<std::optional<std::string>>;
using MicStateWatch = Watch<proto::host_msg::Mic>;
using GamepadStatus = Watch<proto::host_msg::Gamepad>;

// A session's share of the host's audio; dropping it unsubscribes.
class AudioSubscription {
public:
    virtual ~AudioSubscription() = default;
    // Shared, so that whoever watches it may outlive the subscription.
    const std::shared_ptr<AudioStatus>& status() const { return status_; }

private:
    std::shared_ptr<AudioStatus> status_ = std::make_shared<AudioStatus>(std::nullopt);
};

class HostAudio {
public:
    virtual ~HostAudio() = default;
    virtual Result<std::unique_ptr<AudioSubscription>> subscribe_audio(std::uint64_t session_id) = 0;
};

class Microphone {
public:
    virtual ~Microphone() = default;
    // The microphone state that concerns this session, once the owner has answered.
    virtual boost::asio::awaitable<proto::host_msg::Mic> watch_mic_owner(std::uint64_t session_id) = 0;
    // Makes the session the microphone's owner: the state of the session's microphone
    // session, or none while another session keeps the microphone. Fails when its thread
    // can't start.
    virtual Result<std::shared_ptr<const MicStateWatch>> start_mic(std::uint64_t session_id) = 0;
    // Stops feeding the session's packets and gives up the ownership it holds.
    virtual void release_mic(std::uint64_t session_id) = 0;
    // Process-wide: the state the current owner reports.
    virtual const MicStateWatch& mic_owner() const = 0;
};

class Gamepads {
public:
    virtual ~Gamepads() = default;
    // Blocking: probes the virtual device backend and publishes the status.
    virtual proto::host_msg::Gamepad refresh_gamepad_status() = 0;
    // Process-wide: the last status published.
    virtual const GamepadStatus& gamepad_status() const = 0;
    // Plugs, updates or unplugs the session's virtual pads for the batch's pad events.
    virtual void handle_gamepad_input(std::uint64_t session_id, const std::vector<proto::InputEvent>& batch) = 0;
    // Hands a returning controller the virtual pads it left within their grace time; a
    // build without virtual pads has none to hand back.
    virtual void keep_gamepads_on_return(std::uint64_t /*session_id*/) {}
};

}  // namespace tovrick::host
