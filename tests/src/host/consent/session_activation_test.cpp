#include "host/consent/session_activation.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace tovrick::host {
namespace {

struct CountingPower final : HostPower {
    int holds = 0, creates = 0;
    void keep_display_on() override {
        if (holds++ == 0) ++creates;
    }
    void release_display_request() override {
        if (holds > 0) --holds;
    }
    void wake_display() override {}
    Result<void> terminal_keep_awake() override { return {}; }
};

struct RecordingHooks final : DesktopActivationHooks {
    std::vector<std::string> calls;
    void input_active() override { calls.push_back("input active"); }
    void keep_gamepads_on_return() override { calls.push_back("gamepads back"); }
    void set_privacy_mode(bool on) override { calls.push_back(on ? "privacy on" : "privacy off"); }
};

struct ActivationRig {
    boost::asio::io_context io;
    PendingConsents consents{[] { return std::uint64_t{5}; }};
    std::vector<std::string> ending_actions;
    EndingClock* no_clock = nullptr;
    EndingState ending{EndingSeams{.clock = no_clock,
                                   .start_thread = [](std::function<void()>) -> Result<void> { return {}; },
                                   .end_privacy_with_control = [] {},
                                   .lock_screen_and_wait = [] {}}};
    link::HostStatusHandle status = std::make_shared<link::HostStatusWatch>(link::HostStatus{});
    ActivationServices services{status, &consents, &ending, io.get_executor()};
    link::EndingSlot slot;

    SessionActivation session(proto::SessionMode kind, bool consent_needed) {
        SessionActivation s;
        s.session_id = 8;
        s.ip = "198.51.100.4";
        s.pending = PendingRegistration{"Ana", "111 222", kind};
        s.consent_needed = consent_needed;
        s.ending = &slot;
        return s;
    }
    std::vector<link::ConnectedController> controllers() const { return status->get().controllers; }
    std::vector<link::ConsentRequestView> requests() const { return status->get().pending_consents; }
};

TEST(SessionActivation, UnattendedDesktopIsRegisteredAtOnceAndOnlyOnce) {
    ActivationRig rig;
    RecordingHooks hooks;
    auto session = rig.session(proto::SessionMode::Desktop, false);
    request_session_consent(session, rig.services, hooks, false, true);
    request_session_consent(session, rig.services, hooks, false, true);
    EXPECT_TRUE(rig.requests().empty());
    ASSERT_EQ(rig.controllers().size(), 1u);
    EXPECT_EQ(rig.controllers().front(), (link::ConnectedController{8, "Ana", "198.51.100.4", "111 222", false, false, false}));
    EXPECT_EQ(rig.ending.active_sessions(), 1u);
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"input active", "gamepads back", "privacy on", "input active",
                                                     "gamepads back", "privacy on"}));
}

TEST(SessionActivation, ConsentIsAskedFirstAndTheEntryFollowsTheApproval) {
    struct Case {
        proto::SessionMode kind;
        const char* mode;
        bool view_only;
    };
    const Case cases[] = {{proto::SessionMode::Desktop, "desktop", false}, {proto::SessionMode::ViewOnly, "viewOnly", true}};
    for (const auto& c : cases) {
        ActivationRig rig;
        RecordingHooks hooks;
        auto session = rig.session(c.kind, true);
        request_session_consent(session, rig.services, hooks, c.view_only, false);
        request_session_consent(session, rig.services, hooks, c.view_only, false);  // a repeat replaces the request
        ASSERT_EQ(rig.requests().size(), 1u) << c.mode;
        EXPECT_EQ(rig.requests().front().mode, c.mode);
        EXPECT_EQ(rig.requests().front().ip, "198.51.100.4");
        EXPECT_TRUE(rig.controllers().empty());
        EXPECT_EQ(rig.ending.active_sessions(), 0u);
        EXPECT_TRUE(hooks.calls.empty());

        rig.consents.respond_consent(8, ConsentAnswer{true, {}});
        session.consent.release();
        session.approved = true;
        request_session_consent(session, rig.services, hooks, c.view_only, false);
        ASSERT_EQ(rig.controllers().size(), 1u) << c.mode;
        EXPECT_EQ(rig.controllers().front().view_only, c.view_only);
        EXPECT_EQ(rig.ending.active_sessions(), 1u);
        // A view-only controller never gets its gamepads back.
        const std::vector<std::string> expected =
            c.view_only ? std::vector<std::string>{"input active"} : std::vector<std::string>{"input active", "gamepads back"};
        EXPECT_EQ(hooks.calls, expected) << c.mode;
    }
}

TEST(SessionActivation, ApplicationHoldsOneDisplayRequestAndAsksWhenConsentIsNeeded) {
    ActivationRig rig;
    CountingPower power;
    bool display_request = false;
    int ticks = 0;
    auto session = rig.session(proto::SessionMode::ApplicationOnly, true);
    activate_session(session, rig.services, power, display_request, [&] { ++ticks; });
    ASSERT_EQ(rig.requests().size(), 1u);
    EXPECT_EQ(rig.requests().front().mode, "application");
    EXPECT_EQ(power.holds, 0);
    EXPECT_TRUE(rig.controllers().empty());

    session.consent.release();
    session.approved = true;
    activate_session(session, rig.services, power, display_request, [&] { ++ticks; });
    activate_session(session, rig.services, power, display_request, [&] { ++ticks; });
    EXPECT_EQ(power.holds, 1);
    EXPECT_EQ(power.creates, 1);
    EXPECT_EQ(ticks, 1);
    ASSERT_EQ(rig.controllers().size(), 1u);
    EXPECT_TRUE(rig.controllers().front().application);
    EXPECT_EQ(rig.ending.active_sessions(), 1u);

    // A hold taken elsewhere is given back after the new one, never leaving zero between.
    auto again = rig.session(proto::SessionMode::ApplicationOnly, false);
    again.session_id = 9;
    link::EndingSlot other;
    again.ending = &other;
    bool held = true;
    power.keep_display_on();
    activate_session(again, rig.services, power, held, {});
    EXPECT_EQ(power.holds, 2);
    EXPECT_EQ(power.creates, 1);
}

TEST(SessionActivation, TerminalIsRegisteredWithoutTakingPartInTheEndOfControl) {
    ActivationRig rig;
    auto session = rig.session(proto::SessionMode::TerminalOnly, true);
    request_terminal_consent(session, rig.services);
    ASSERT_EQ(rig.requests().size(), 1u);
    EXPECT_EQ(rig.requests().front().mode, "terminal");
    EXPECT_TRUE(session.pending);

    session.consent.release();
    session.approved = true;
    request_terminal_consent(session, rig.services);
    request_terminal_consent(session, rig.services);
    ASSERT_EQ(rig.controllers().size(), 1u);
    EXPECT_TRUE(rig.controllers().front().terminal);
    EXPECT_EQ(rig.ending.active_sessions(), 0u);
    EXPECT_TRUE(rig.requests().empty());
}

}  // namespace
}  // namespace tovrick::host
