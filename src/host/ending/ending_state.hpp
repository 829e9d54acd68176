#pragma once

// What happens when the last controller stops controlling the computer: the host waits
// 30 seconds for a controller whose link broke, unless someone at the computer is
// using it, then locks the screen (when asked to) and ends privacy mode. Decisions are
// taken under one lock and carried out after it, on "tovrick-session-end" threads.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "base/error.hpp"
#include "host/ending/ending_clock.hpp"
#include "link/host/session/host_session.hpp"

namespace tovrick::host {

inline constexpr std::chrono::seconds kControllerReturnWait{30};

// What the end of control acts through.
struct EndingSeams {
    EndingClock* clock = nullptr;
    // Runs `body` on a new thread named "tovrick-session-end".
    std::function<Result<void>(std::function<void()> body)> start_thread;
    // Ends privacy mode unless a session still asks for it.
    std::function<void()> end_privacy_with_control;
    // Locks the screen when the local user asked for it and waits for the lock screen.
    std::function<void()> lock_screen_and_wait;
};

class EndingState {
public:
    enum class Decision : std::uint8_t { nothing = 0, wait_for_controller = 1, end_privacy = 2, control_ended = 3 };

    explicit EndingState(EndingSeams seams) : seams_(std::move(seams)) {}
    EndingState(const EndingState&) = delete;
    EndingState& operator=(const EndingState&) = delete;

    // Counts the session as controlling the computer; a slot already filled stays so.
    void ending_track_session(link::EndingSlot& slot, std::uint64_t session_id);
    // Once per tracked session, at its end; `clean` when it ended without error.
    void controller_left(std::uint64_t session_id, bool clean);
    // Someone used the local keyboard or mouse.
    void note_local_activity();
    // The program stops: no further decision; the screen is locked when control goes on.
    void stop_on_exit();

    // For tests.
    std::size_t active_sessions() const;
    bool waiting() const;

private:
    void start_control_end(Decision decision, std::uint64_t generation);
    void wait_for_controller_return(std::uint64_t generation);
    void control_ended();
    void start(std::function<void()> body);
    // With mutex_ held: a fresh generation that abandons any pending wait.
    std::uint64_t abandon_wait(bool keep_waiting);

    EndingSeams seams_;
    mutable std::mutex mutex_;
    std::optional<EndingClock::time_point> last_local_input_;
    std::set<std::uint64_t> active_;
    std::uint64_t generation_ = 0;
    bool waiting_ = false;
    bool exiting_ = false;
};

// The process-wide state, on the real clock and threads.
EndingState& ending_state();

}  // namespace tovrick::host
