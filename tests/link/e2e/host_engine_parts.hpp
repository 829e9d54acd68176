#pragma once

// What the host engine borrows from the application, made small for tests: its identity
// and pairing state, no devices, and an audit log in memory.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../secure/handshake_harness.hpp"
#include "link/host/pairing_state.hpp"
#include "link/host/session/host_hooks.hpp"
#include "link/host/session/host_session.hpp"
#include "proto/hex.hpp"

namespace tovrick::link::e2e {

// A host that pairs with the code "246810" and knows no controller yet.
inline PairingSnapshot unpaired_host() { return PairingSnapshot{"246810", {}, false}; }

// The same host, paired with the test controller.
inline PairingSnapshot paired_host() {
    auto snapshot = unpaired_host();
    snapshot.paired.push_back(
        PairedController{proto::to_hex(noise_crypto::x25519_public(test::controller_static)), "Alice", 0});
    return snapshot;
}

class PairingHooks final : public HostHooks {
public:
    explicit PairingHooks(PairingSnapshot snapshot = unpaired_host())
        : pairing(PairingState::create(std::move(snapshot), [](const PairingSnapshot&) {})) {}

    std::shared_ptr<PairingState> pairing;
    Key32 identity() override { return test::host_static; }
    std::optional<PairingAttempt> begin_pairing() override { return pairing->begin_attempt(); }
    bool complete_pairing(PairingAttempt attempt, std::span<const std::uint8_t, 32> key, std::string_view name) override {
        return pairing->complete_pairing(std::move(attempt), key, name);
    }
    bool is_paired(std::span<const std::uint8_t, 32> key) override { return pairing->contains_paired(key); }
    bool terminals_allowed() override { return false; }
    bool window_capture_supported() override { return false; }
};

class NoDevices final : public HostDevices {
public:
    void add_display_session(std::uint64_t) override {}
    std::size_t unplug_gamepads_of(std::uint64_t, const ControllerKey&) override { return 0; }
    void unplug_mic_of(std::uint64_t) override {}
};

struct Lines final : SessionAuditLog {
    std::vector<std::string> lines;
    void append(std::string_view line) override { lines.emplace_back(line); }
};

// The greeting a test host sends.
inline proto::HostHello desk_hello() {
    proto::HostHello hello;
    hello.hostname = "desk";
    hello.os = "Linux";
    hello.version = "1.0";
    return hello;
}

// A host in the hybrid access mode, unattended access on, on the wall clock.
inline HostSessionEnv hybrid_host_env(HostHooks& hooks, SessionDriver& driver, HostDevices& devices,
                                      SessionAuditLog& audit) {
    return HostSessionEnv{&hooks,
                          &driver,
                          &devices,
                          &audit,
                          [] { return std::string("hybrid"); },
                          [] { return true; },
                          [] { return std::chrono::system_clock::now(); }};
}

}  // namespace tovrick::link::e2e
