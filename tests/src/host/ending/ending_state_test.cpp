/*
 * Checks what the host does when remote control ends: whether it locks the screen, ends privacy or
 * first waits for the controller to return, and how long it polls for the lock screen. EndingState
 * runs against seams that queue its threads, record its actions in one list and move a virtual
 * clock, so nothing really sleeps. A test tracks sessions, makes them leave, may change something
 * while the work is queued, then runs it and compares the actions in order.
 */
#include "host/ending/ending_state.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "base/trace_capture.hpp"
#include "host/ending/screen_lock_wait.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;

// Virtual time: a sleep moves it on at once.
struct VirtualClock final : EndingClock {
    // Starting at one hour leaves room to step back 10 s or 30 s and stay above the clock's zero.
    time_point t{std::chrono::hours(1)};
    std::vector<duration> sleeps;
    time_point now() const override { return t; }
    void sleep_for(duration d) override {
        sleeps.push_back(d);
        t += d;
    }
};

// Threads are queued and run when the test says, so every interleaving is the test's.
struct EndingRig {
    VirtualClock clock;
    std::deque<std::function<void()>> threads;
    std::vector<std::string> actions;
    bool refuse_threads = false;
    // Declared after the clock, queue and list its seams point to, so it is destroyed before them.
    EndingState state{EndingSeams{
        .clock = &clock,
        .start_thread = [this](std::function<void()> body) -> Result<void> {
            if (refuse_threads) return fail("Resource temporarily unavailable");
            threads.push_back(std::move(body));
            return {};
        },
        .end_privacy_with_control = [this] { actions.push_back("end privacy"); },
        .lock_screen_and_wait = [this] { actions.push_back("lock"); },
    }};
    // Indexed by session id, so ids must stay below 4. Being declared last, the slots go away
    // while state still lives.
    std::vector<link::EndingSlot> slots = std::vector<link::EndingSlot>(4);

    void track(std::uint64_t id) { state.ending_track_session(slots[id], id); }
    void leave(std::uint64_t id, bool clean) {
        if (auto registration = slots[id].take()) registration->controller_left(clean);
    }
    // Runs the queued threads, and those they start, in order.
    void run_threads() {
        while (!threads.empty()) {
            auto body = std::move(threads.front());
            threads.pop_front();
            body();
        }
    }
};

enum class LocalInput { none, recent, old, future };

struct LeaveCase {
    const char* what;
    bool clean;
    int active;  // tracked sessions before the one that leaves goes
    bool waiting;
    LocalInput input;
    bool exiting;
    EndingState::Decision decision;
};

TEST(EndingState, DecisionWhenAControllerLeaves) {
    using D = EndingState::Decision;
    // With another session still tracked the rows give at most end_privacy, so the screen isn't
    // locked under a controller that still works. A broken leave turns into a wait only without
    // recent local input.
    const LeaveCase cases[] = {
        {"clean, last", true, 1, false, LocalInput::none, false, D::control_ended},
        {"clean, last, while waiting", true, 1, true, LocalInput::none, false, D::control_ended},
        {"clean, another stays", true, 2, false, LocalInput::none, false, D::end_privacy},
        {"clean, another stays, while waiting", true, 2, true, LocalInput::none, false, D::nothing},
        {"broken, nobody at the computer", false, 1, false, LocalInput::none, false, D::wait_for_controller},
        {"broken, input 10 s ago", false, 1, false, LocalInput::recent, false, D::control_ended},
        {"broken, input 10 s ago, another stays", false, 2, false, LocalInput::recent, false, D::end_privacy},
        {"broken, input in the future", false, 1, false, LocalInput::future, false, D::control_ended},
        {"broken, input 30 s ago", false, 1, false, LocalInput::old, false, D::wait_for_controller},
        {"exiting", true, 1, false, LocalInput::none, true, D::nothing},
        {"broken, exiting", false, 1, false, LocalInput::recent, true, D::nothing},
    };
    for (const auto& c : cases) {
        EndingRig rig;
        for (int id = 1; id <= c.active; ++id) rig.track(static_cast<std::uint64_t>(id));
        if (c.waiting) {
            // A broken session whose wait is still pending.
            rig.track(3);
            rig.leave(3, false);
            // Dropping the queued thread without running it keeps the wait pending, and leaves the
            // queue empty so that waits below sees only what session 1 starts.
            rig.threads.clear();
        }
        if (c.input == LocalInput::recent || c.input == LocalInput::old) {
            // Moving the clock back, noting input and moving it forward again stamps the input 10
            // s or 30 s before the leave. 10 s still counts as someone at the computer; 30 s no
            // longer does.
            rig.clock.t -= c.input == LocalInput::recent ? 10s : 30s;
            rig.state.note_local_activity();
            rig.clock.t += c.input == LocalInput::recent ? 10s : 30s;
        } else if (c.input == LocalInput::future) {
            // The input gets a time 5 s later than the leave, a negative age, which must count as
            // recent.
            rig.clock.t += 5s;
            rig.state.note_local_activity();
            rig.clock.t -= 5s;
        }
        if (c.exiting) rig.state.stop_on_exit();
        // Drops what the setup recorded, stop_on_exit included, so actions hold only what session
        // 1's leave causes.
        rig.actions.clear();

        rig.leave(1, c.clean);
        // Read before run_threads, which plays the wait to its end and empties the queue.
        const bool waits = !rig.threads.empty() && rig.state.waiting();
        rig.run_threads();
        std::vector<std::string> expected;
        if (c.decision == D::end_privacy) expected = {"end privacy"};
        if (c.decision == D::control_ended) expected = {"lock", "end privacy"};
        if (c.decision == D::wait_for_controller) {
            EXPECT_TRUE(waits) << c.what;
            expected = {"lock", "end privacy"};  // nobody came back within the wait
            EXPECT_EQ(rig.clock.sleeps, std::vector<EndingClock::duration>{30s}) << c.what;
        }
        EXPECT_EQ(rig.actions, expected) << c.what;
    }
}

TEST(EndingState, AControllerThatReturnsWithinTheWaitOnlyReevaluatesPrivacy) {
    EndingRig rig;
    rig.track(1);
    rig.leave(1, false);
    ASSERT_EQ(rig.threads.size(), 1u);
    EXPECT_TRUE(rig.actions.empty());
    rig.track(2);  // the controller is back under a new session
    rig.run_threads();
    // Session 2 was tracked before the wait ran out, so there is no lock; ending privacy still
    // runs once.
    EXPECT_EQ(rig.actions, std::vector<std::string>{"end privacy"});
    EXPECT_FALSE(rig.state.waiting());
}

TEST(EndingState, TheWaitIsCancelledByLocalActivityANewEndOrTheProgramsStop) {
    struct Cancel {
        const char* what;
        std::function<void(EndingRig&)> act;
        std::vector<std::string> actions;
        const char* line;
    };
    // Local activity and a clean end replace the wait with an end of control, giving both actions.
    // The program's stop locks the screen and leaves out ending privacy.
    const Cancel cases[] = {
        {"local activity", [](EndingRig& r) { r.state.note_local_activity(); }, {"lock", "end privacy"},
         "someone at the computer wants to use it, not waiting for the controller to reconnect"},
        {"a new clean end",
         [](EndingRig& r) {
             r.track(2);
             r.leave(2, true);
         },
         {"lock", "end privacy"}, nullptr},
        {"program stop", [](EndingRig& r) { r.state.stop_on_exit(); }, {"lock"}, "stopping with a remote control going on"},
    };
    for (const auto& c : cases) {
        EndingRig rig;
        trace::Capture capture;
        rig.track(1);
        rig.leave(1, false);
        c.act(rig);
        rig.run_threads();  // the wait's thread wakes last and finds a newer generation
        EXPECT_EQ(rig.actions, c.actions) << c.what;
        if (c.line) {
            EXPECT_EQ(capture.with_message(c.line).size(), 1u) << c.what;
        }
        // Two actions mean control ended, logged once although the outdated wait also wakes; the
        // stop case has one action and no such line.
        EXPECT_EQ(capture.with_message("the remote control ended").size(), c.actions.size() == 2 ? 1u : 0u) << c.what;
    }
}

TEST(EndingState, BrokenLinkRightAfterLocalInputEndsControlAtOnce) {
    EndingRig rig;
    trace::Capture capture;
    rig.track(1);
    rig.state.note_local_activity();
    rig.clock.t += 10s;
    // The input is 10 s old here, so the broken link ends control without a single sleep.
    rig.leave(1, false);
    rig.run_threads();
    EXPECT_TRUE(rig.clock.sleeps.empty());
    EXPECT_EQ(rig.actions, (std::vector<std::string>{"lock", "end privacy"}));
    const auto line = capture.with_message("someone at the computer wants to use it, not waiting for the controller");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(*line.front().field("session_id"), "1");
}

TEST(EndingState, UntrackedSessionsAndRepeatedTrackingCauseNoDecision) {
    EndingRig rig;
    rig.track(1);
    // Tracking is by id: counted twice, session 1 would still seem active after its leave, and the
    // result would be end privacy without lock.
    rig.track(1);
    EXPECT_EQ(rig.state.active_sessions(), 1u);
    // Called directly because slot 2 is empty and leave would not get as far as state.
    rig.state.controller_left(2, true);  // never became active
    EXPECT_TRUE(rig.threads.empty());
    rig.leave(1, true);
    rig.leave(1, true);  // the slot was emptied by the first
    rig.run_threads();
    EXPECT_EQ(rig.actions, (std::vector<std::string>{"lock", "end privacy"}));
}

TEST(EndingState, AThreadThatCantStartDropsTheDecision) {
    EndingRig rig;
    trace::Capture capture;
    // Even a clean end does its work on a thread; when that is refused the actions are skipped,
    // not run on the caller's, and the reason is logged.
    rig.refuse_threads = true;
    rig.track(1);
    rig.leave(1, true);
    EXPECT_TRUE(rig.actions.empty());
    EXPECT_EQ(capture.with_message("can't handle the end of the remote control: Resource temporarily unavailable").size(),
              1u);
}

TEST(EndingState, StopWithoutControlLocksNothingAndOnlyOnce) {
    EndingRig rig;
    rig.state.stop_on_exit();
    EXPECT_TRUE(rig.actions.empty());
    rig.track(1);
    rig.state.stop_on_exit();  // already stopping
    rig.leave(1, true);
    rig.state.note_local_activity();
    EXPECT_TRUE(rig.actions.empty());
    EXPECT_TRUE(rig.threads.empty());
}

// A login manager whose lock screen shows after a number of polls (or never).
struct SimulatedLock final : platform::Logind {
    // The number of polls answered with false before the first true; empty means never.
    std::optional<int> locked_after;
    bool lock_fails = false;
    bool hint_fails = false;
    int locks = 0, polls = 0;
    Result<std::unique_ptr<platform::SleepInhibitor>> inhibit_sleep(std::string_view) override { return fail("unused"); }
    Result<void> lock_session() override {
        ++locks;
        if (lock_fails) return fail("Lock: Access denied");
        return {};
    }
    Result<bool> locked_hint() override {
        ++polls;
        if (hint_fails) return fail("LockedHint: no such session");
        // polls was raised above, so locked_after 3 gives false for polls 1 to 3 and true on the
        // 4th; 0 is true at once.
        return locked_after && polls > *locked_after;
    }
};

TEST(LockScreenAndWait, WaitsUpToTwoSecondsForTheLockScreen) {
    struct Case {
        const char* what;
        bool lock_on_end;
        std::optional<int> locked_after;
        bool lock_fails, hint_fails;
        int locks, polls;
        const char* line;
    };
    // A refused lock is not followed by polling, and an unreadable state ends it after the first
    // poll, without the timeout line. A lock screen that never shows is polled 41 times, then
    // given up.
    const Case cases[] = {
        {"off", false, 0, false, false, 0, 0, nullptr},
        {"at once", true, 0, false, false, 1, 1, nullptr},
        {"after three polls", true, 3, false, false, 1, 4, nullptr},
        {"never", true, std::nullopt, false, false, 1, 41, "the lock screen didn't show up in time"},
        {"lock refused", true, 0, true, false, 1, 0, "can't lock the screen: Lock: Access denied"},
        {"state unreadable", true, std::nullopt, false, true, 1, 1, nullptr},
    };
    for (const auto& c : cases) {
        SimulatedLock logind;
        logind.locked_after = c.locked_after;
        logind.lock_fails = c.lock_fails;
        logind.hint_fails = c.hint_fails;
        VirtualClock clock;
        trace::Capture capture;
        lock_screen_and_wait(c.lock_on_end, logind, clock);
        EXPECT_EQ(logind.locks, c.locks) << c.what;
        EXPECT_EQ(logind.polls, c.polls) << c.what;
        EXPECT_EQ(capture.with_message("locking the screen").size(), c.lock_on_end ? 1u : 0u) << c.what;
        if (c.line) {
            EXPECT_EQ(capture.with_message(c.line).size(), 1u) << c.what;
        }
    }
}

}  // namespace
}  // namespace tovrick::host
