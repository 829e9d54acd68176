#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/host/pairing_snapshot.hpp"

namespace tovrick::link {

class PairingState;

// One running pairing attempt. Dropping it before it completed counts as a failure,
// unless the code or the paired list changed since it began.
class PairingAttempt {
public:
    PairingAttempt(PairingAttempt&& other) noexcept;
    PairingAttempt& operator=(PairingAttempt&&) = delete;
    PairingAttempt(const PairingAttempt&) = delete;
    PairingAttempt& operator=(const PairingAttempt&) = delete;
    ~PairingAttempt();

    // The code as it was when the attempt began: what the pairing exchange uses.
    const std::string& code() const noexcept { return code_; }

private:
    friend class PairingState;
    PairingAttempt(std::string code, std::shared_ptr<PairingState> state, std::uint64_t generation)
        : code_(std::move(code)), state_(std::move(state)), generation_(generation) {}

    std::string code_;
    std::shared_ptr<PairingState> state_;
    std::uint64_t generation_ = 0;
    bool completed_ = false;
};

// The host's pairing code, paired controllers and failure lockout, behind one lock.
// Every change of the code, the list or the lock flag is handed to `persist` while
// the lock is held; counter changes alone are not. Lock order: this lock, then the
// settings lock, then the host status.
class PairingState : public std::enable_shared_from_this<PairingState> {
public:
    using Persist = std::function<void(const PairingSnapshot&)>;
    // Wall-clock milliseconds since 1970 for the `since` of a new pairing.
    using WallClock = std::function<std::int64_t()>;
    using NewCode = std::function<std::string()>;

    static constexpr std::uint32_t max_attempts = 5;  // in flight plus failed
    static constexpr std::uint32_t lock_after_failures = 5;

    struct Hooks {
        WallClock now_ms;   // none: the system clock
        NewCode new_code;   // none: a fresh six-digit code
    };

    static std::shared_ptr<PairingState> create(PairingSnapshot initial, Persist persist, Hooks hooks = {});

    // Nothing while locked or while 5 attempts are running or failed.
    std::optional<PairingAttempt> begin_attempt();
    bool contains_paired(std::span<const std::uint8_t, 32> key);
    // Records the controller as paired; false (and the attempt dropped) when the code or
    // list changed since the attempt began, or pairing is locked.
    bool complete_pairing(PairingAttempt attempt, std::span<const std::uint8_t, 32> key, std::string_view name);
    void forget_paired();
    void rotate_pairing_code();
    void reset_pairing();
    void set_custom_code(std::string code, bool forget_paired);
    PairingSnapshot snapshot();
    // Hands the current data to `persist`, as every change does.
    void persist_now();

    struct Counters {
        std::uint64_t generation = 0;
        std::uint32_t failures = 0;
        std::uint32_t in_flight = 0;
    };
    Counters counters();

    PairingState(PairingSnapshot initial, Persist persist, Hooks hooks);

private:
    friend class PairingAttempt;
    void abandon(const PairingAttempt& attempt);
    void renew(bool new_code, bool forget, bool unlock);

    std::mutex mutex_;
    PairingSnapshot data_;
    Persist persist_;
    Hooks hooks_;
    Counters counters_;
};

}  // namespace tovrick::link
