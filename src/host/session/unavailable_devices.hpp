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
    // No microphone to own.
    Result<std::shared_ptr<const MicStateWatch>> start_mic(std::uint64_t) override { return nullptr; }
    void release_mic(std::uint64_t) override {}
    const MicStateWatch& mic_owner() const override { return mic_owner_; }

    proto::host_msg::Gamepad refresh_gamepad_status() override { return gamepad_status_.get(); }
    const GamepadStatus& gamepad_status() const override { return gamepad_status_; }
    void handle_gamepad_input(std::uint64_t, const std::vector<proto::InputEvent>&) override {}

    std::unique_ptr<WindowInputThread> start_window_inject_thread(std::shared_ptr<SharedWindow>) override {
        return nullptr;
    }
    void focus_shared_window(const SharedWindow&) override {}

private:
    // Never change.
    MicStateWatch mic_owner_{{proto::MicStateValue::unsupported, std::nullopt}};
    GamepadStatus gamepad_status_{{proto::GamepadStateValue::unsupported, std::nullopt}};
};

}  // namespace tovrick::host
