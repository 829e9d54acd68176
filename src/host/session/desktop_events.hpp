#pragma once

// The host-side events of a desktop or view-only session: the local user's answer, the
// clipboard poll, the audio status, the display checks, the microphone, privacy mode and
// the gamepads. Each source is looked at only while it applies to the session, in a
// fixed rotation that starts at a random source; timers skip missed ticks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/doorbell.hpp"
#include "host/session/desktop_session.hpp"
#include "host/session/session_consent.hpp"
#include "host/session/session_start.hpp"
#include "link/clock/clock.hpp"
#include "link/random/random.hpp"

namespace tovrick::host {

inline constexpr auto kDisplayCheckPeriod = std::chrono::seconds(2);
// How often a session without the microphone or gamepads it could have looks again.
inline constexpr auto kDeviceRecheckPeriod = std::chrono::seconds(5);

class DesktopEvents {
public:
    // In rotation order.
    enum class Source : std::uint8_t {
        consent,
        clipboard,
        audio,
        display_timer,
        mic_session,
        mic_owner,
        mic_timer,
        privacy,
        topology,
        gamepads,
        gamepad_timer,
        count
    };

    // `random` picks where each look starts its rotation.
    DesktopEvents(DesktopSession& session, SessionConsent& consent, StartServices& services, link::Clock& clock,
                  link::Random& random);

    // The first source with an event at `now`; a change or timer tick found is taken.
    std::optional<Source> take_due(link::Clock::time_point now);
    // The next tick of a timer that applies; max while none does.
    link::Clock::time_point next_tick() const;
    // Rings `bell` on each change of a value a source follows.
    void watch(const DoorbellPtr& bell);
    // Handles what `source` found; the consent's answer is not handled here. The error
    // ends the session.
    boost::asio::awaitable<Result<void>> handle(Source source);

private:
    // A per-session watch value the events follow, and the version of it handled.
    template <class W>
    struct Followed {
        std::shared_ptr<const W> watch;
        std::uint64_t seen = 0;
        // A new value counts from its start.
        bool changed(const std::shared_ptr<const W>& now);
    };

    bool due(Source source, link::Clock::time_point now);
    bool mic_recheck_applies() const;
    bool gamepads_apply() const;
    bool mic_failed_last() const;
    bool gamepads_failed_last() const;
    Result<void> send_audio_status();
    Result<void> send_mic_session_state();

    DesktopSession& session_;
    SessionConsent& consent_;
    StartServices& services_;
    link::Random& random_;
    link::Clock::time_point next_clipboard_;
    link::Clock::time_point next_display_check_;
    link::Clock::time_point next_mic_;
    link::Clock::time_point next_gamepads_;
    Followed<AudioStatus> audio_;
    Followed<MicStateWatch> mic_session_;
    std::uint64_t mic_owner_seen_;
    std::uint64_t privacy_seen_;
    std::uint64_t topology_seen_;
    std::uint64_t gamepads_seen_;
};

}  // namespace tovrick::host
