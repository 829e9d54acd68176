#include "host/ending/ending_state.hpp"

#include <thread>

#include "base/trace.hpp"
#include "config/live_switches.hpp"
#include "host/ending/screen_lock_wait.hpp"
#include "host/host_log.hpp"
#include "platform/thread_name/thread_name.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;

// A tracked session's way back to the state when its task ends.
class TrackedSession final : public link::EndOfControl {
public:
    TrackedSession(EndingState& state, std::uint64_t id) : state_(state), id_(id) {}
    void controller_left(bool clean) override { state_.controller_left(id_, clean); }

private:
    EndingState& state_;
    std::uint64_t id_;
};

// Less than 30 whole seconds ago, or later than now (a clock that went back).
bool recent(EndingClock::time_point last, EndingClock::time_point now) {
    if (last > now) return true;
    return std::chrono::duration_cast<std::chrono::seconds>(now - last) < kControllerReturnWait;
}

}  // namespace

void EndingState::ending_track_session(link::EndingSlot& slot, std::uint64_t session_id) {
    slot.fill_once([&] {
        {
            const std::lock_guard lock(mutex_);
            active_.insert(session_id);
        }
        return std::make_shared<TrackedSession>(*this, session_id);
    });
}

std::uint64_t EndingState::abandon_wait(bool keep_waiting) {
    waiting_ = keep_waiting;
    if (!keep_waiting) last_local_input_.reset();
    return ++generation_;
}

void EndingState::controller_left(std::uint64_t session_id, bool clean) {
    Decision decision = Decision::nothing;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        const auto now = seams_.clock->now();
        const std::size_t before = active_.size();
        if (active_.erase(session_id) == 0 || exiting_) return;
        const bool last = before == 1;
        if (clean) {
            if (last) {
                generation = abandon_wait(false);
                decision = Decision::control_ended;
            } else {
                decision = waiting_ ? Decision::nothing : Decision::end_privacy;
            }
        } else if (last_local_input_ && recent(*last_local_input_, now)) {
            trace::info(log_target, "someone at the computer wants to use it, not waiting for the controller",
                        {{"session_id", session_id}});
            generation = abandon_wait(false);
            decision = last ? Decision::control_ended : Decision::end_privacy;
        } else {
            generation = abandon_wait(true);
            decision = Decision::wait_for_controller;
        }
    }
    start_control_end(decision, generation);
}

void EndingState::note_local_activity() {
    Decision decision = Decision::nothing;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        if (exiting_) return;
        if (!waiting_) {
            last_local_input_ = seams_.clock->now();
            return;
        }
        generation = abandon_wait(false);
        trace::info(log_target, "someone at the computer wants to use it, not waiting for the controller to reconnect");
        decision = active_.empty() ? Decision::control_ended : Decision::end_privacy;
    }
    start_control_end(decision, generation);
}

void EndingState::stop_on_exit() {
    {
        const std::lock_guard lock(mutex_);
        if (exiting_) return;
        exiting_ = true;
        ++generation_;
        if (active_.empty() && !waiting_) return;
    }
    trace::info(log_target, "stopping with a remote control going on");
    seams_.lock_screen_and_wait();
}

void EndingState::start(std::function<void()> body) {
    if (auto started = seams_.start_thread(std::move(body)); !started)
        trace::warn(log_target, "can't handle the end of the remote control: " + started.error().text());
}

void EndingState::start_control_end(Decision decision, std::uint64_t generation) {
    switch (decision) {
        case Decision::nothing: return;
        case Decision::wait_for_controller: return start([this, generation] { wait_for_controller_return(generation); });
        case Decision::end_privacy: return seams_.end_privacy_with_control();
        case Decision::control_ended: return start([this] { control_ended(); });
    }
}

void EndingState::wait_for_controller_return(std::uint64_t generation) {
    seams_.clock->sleep_for(kControllerReturnWait);
    Decision decision = Decision::nothing;
    {
        const std::lock_guard lock(mutex_);
        if (generation == generation_ && waiting_ && !exiting_) {
            waiting_ = false;
            if (!active_.empty()) {
                decision = Decision::end_privacy;
            } else {
                last_local_input_.reset();
                decision = Decision::control_ended;
            }
        }
    }
    start_control_end(decision, generation);
}

void EndingState::control_ended() {
    trace::info(log_target, "the remote control ended");
    seams_.lock_screen_and_wait();
    seams_.end_privacy_with_control();
}

std::size_t EndingState::active_sessions() const {
    const std::lock_guard lock(mutex_);
    return active_.size();
}

bool EndingState::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_;
}

namespace {

Result<void> start_session_end_thread(std::function<void()> body) {
    try {
        std::thread([body = std::move(body)] {
            platform::name_current_thread("tovrick-session-end");
            body();
        }).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

}  // namespace

EndingState& ending_state() {
    // Never destroyed: a detached thread may still be sleeping when the process exits.
    static auto* clock = new SteadyEndingClock;
    static auto* state = new EndingState(EndingSeams{
        .clock = clock,
        .start_thread = start_session_end_thread,
        // This build's virtual display manager has no privacy mode to end.
        .end_privacy_with_control = [] {},
        .lock_screen_and_wait = [] { lock_screen_and_wait(config::lock_on_end_switch().get(), platform::system_logind(), *clock); },
    });
    return *state;
}

}  // namespace tovrick::host
