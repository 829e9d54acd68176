#pragma once

// The devices of a host whose build has no power requests, input injection, system
// audio, microphone or gamepads: each does nothing and says so where the controller asks.

#include "host/session/session_devices.hpp"

namespace tovrick::host {

class UnavailableDevices final : public HostPower,
                                 public InputInjection,
                                 public HostAudio,
                                 public Microphone,
                                 public Gamepads,
                                 public WindowInputService {
public:
    void keep_display_on() override {}
    void release_display_request() override {}
    void wake_display() override {}
    Result<void> terminal_keep_awake() override { return {}; }

    std::unique_ptr<InputThread> start_inject_thread(std::uint64_t) override { return nullptr; }

    // A subscription that carries no audio: a missing device does not end the session.
    Result<std::unique_ptr<AudioSubscription>> subscribe_audio(std::uint64_t) override {
        return std::make_unique<AudioSubscription>();
    }

    boost::asio::awaitable<proto::host_msg::Mic> watch_mic_owner(std::uint64_t) override {
        co_return proto::host_msg::Mic{proto::MicStateValue::unsupported, std::nullopt};
    }
    Result<void> start_mic(std::uint64_t) override { return {}; }
    void release_mic(std::uint64_t) override {}

    proto::host_msg::Gamepad refresh_gamepad_status() override { return read_gamepad_status(); }
    proto::host_msg::Gamepad read_gamepad_status() override {
        return {proto::GamepadStateValue::unsupported, std::nullopt};
    }
    void handle_gamepad_input(std::uint64_t, const std::vector<proto::InputEvent>&) override {}

    std::unique_ptr<WindowInputThread> start_window_inject_thread(std::shared_ptr<SharedWindow>) override {
        return nullptr;
    }
    void focus_shared_window(const SharedWindow&) override {}
};

}  // namespace tovrick::host
