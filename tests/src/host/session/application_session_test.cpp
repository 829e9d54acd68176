#include <gtest/gtest.h>

#include "../application/fake_window_system.hpp"
#include "host/session/application_session.hpp"
#include "consent_rig.hpp"
#include "platform/sized_thread/sized_thread.hpp"
#include "session_rig.hpp"

namespace tovrick::host {
namespace {

namespace hm = proto::host_msg;
namespace sc = link::session_command;
using testing::app_window;
using V = ApplicationsStateValue;

struct WindowInput final : WindowInputService {
    int started = 0, focused = 0;
    testing::CountingInput* last = nullptr;
    std::unique_ptr<WindowInputThread> start_window_inject_thread(std::shared_ptr<SharedWindow>) override {
        ++started;
        auto thread = std::make_unique<testing::CountingInput>();
        last = thread.get();
        return thread;
    }
    void focus_shared_window(const SharedWindow&) override { ++focused; }
};

struct NoPower final : HostPower {
    int counts = 0;
    void keep_display_on() override { ++counts; }
    void release_display_request() override { --counts; }
    void wake_display() override {}
    Result<void> terminal_keep_awake() override { return {}; }
};

// Encoder threads that run until they are told to stop; stopping them is left to the
// handle's owner.
struct ThreadPipelines final : StreamPipelines {
    PipelineHandle spawn(PipelineStart start) override {
        auto control = std::make_shared<PipelineControl>(start.flow, start.cursor, start.settings);
        auto thread = platform::SizedThread::start(256 * 1024, [control] {
            while (!control->stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        return PipelineHandle{control, std::move(thread)};
    }
    boost::asio::awaitable<void> stop(PipelineHandle&) override { co_return; }
};

struct AppRig {
    explicit AppRig(StreamPipelines* pipelines = nullptr) : session(7, link::SessionQueueHandle(rig.queue),
                               WindowSeams{&windows, &input, pipelines ? pipelines : &rig.pipelines, nullptr, nullptr,
                                           &power, rig.io.get_executor(), &rig.clock},
                               rig.session.flows[0], *rig.session.frames[0]) {
        windows.add(11, app_window(100, "Editor"));
        auto minimised = app_window(101, "Mail");
        minimised.minimised = true;
        windows.add(12, minimised);
        windows.foreground = 11;
    }
    // The `Applications` messages the controller read since the last call.
    std::vector<hm::Applications> sent() {
        std::vector<hm::Applications> out;
        for (auto& m : rig.drain())
            if (auto* a = std::get_if<hm::Applications>(&m)) out.push_back(*a);
        return out;
    }
    Result<void> apply(link::SessionCommand command) { return rig.run(kind.apply(std::move(command))); }

    testing::SessionRig rig;
    testing::FakeWindowSystem windows;
    WindowInput input;
    NoPower power;
    ApplicationSession session;
    link::SessionState state;  // unattended: settled from the start
    testing::ConsentRig consents{rig.io.get_executor()};
    SessionConsent consent = consents.consent(state, proto::SessionMode::ApplicationOnly);
    ApplicationKind kind{session, consent};
};

TEST(ApplicationSession, WindowSelectionTable) {
    AppRig a;
    ASSERT_TRUE(a.apply(sc::Application{std::nullopt}));
    auto list = a.sent();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, ApplicationsState(V::choose));
    ASSERT_EQ(list[0].windows.size(), 2u);
    const std::uint32_t editor = list[0].windows[0].id, mail = list[0].windows[1].id;

    // A minimised window is shared as minimised, with its own input thread.
    ASSERT_TRUE(a.apply(sc::Application{mail}));
    auto shared = a.sent();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].state, ApplicationsState(V::minimized));
    EXPECT_EQ(a.rig.pipelines.take(), (std::vector<testing::PipelineEvent>{{testing::PipelineEvent::start, 0, 0}}));
    ASSERT_TRUE(a.rig.pipelines.starts.back().target.window);
    EXPECT_EQ(a.rig.pipelines.starts.back().target.window->handle, 12u);
    EXPECT_FALSE(a.rig.pipelines.starts.back().settings.draw_cursor);
    EXPECT_EQ(a.input.started, 1);
    EXPECT_EQ(a.kind.running_flows().size(), 1u);
    // Input goes to the shared window's thread.
    const std::vector<proto::InputEvent> batch{proto::input_event::MouseMove{0.25f, 0.75f, 0}};
    ASSERT_TRUE(a.apply(sc::Input{batch}));
    EXPECT_EQ(a.input.last->batches, (std::vector<std::vector<proto::InputEvent>>{batch}));

    // The shared one again: focused, nothing restarted.
    ASSERT_TRUE(a.apply(sc::Application{mail}));
    EXPECT_EQ(a.input.focused, 2);
    EXPECT_TRUE(a.rig.pipelines.take().empty());

    // A window that is not in the last list: back to the list, as closed.
    ASSERT_TRUE(a.apply(sc::Application{editor + 1000}));
    list = a.sent();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, ApplicationsState(V::closed));
    EXPECT_EQ(a.rig.pipelines.take(), (std::vector<testing::PipelineEvent>{{testing::PipelineEvent::stop, 0, 0}}));
    EXPECT_TRUE(a.kind.running_flows().empty());

    // On a locked desktop the choice answers with locked and starts nothing.
    const std::uint32_t fresh = list[0].windows[0].id;
    a.windows.default_desktop = false;
    ASSERT_TRUE(a.apply(sc::Application{fresh}));
    list = a.sent();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().state, ApplicationsState(V::locked));
    EXPECT_TRUE(a.rig.pipelines.take().empty());
}

TEST(ApplicationSession, SettingsAndViewsReachTheWindowStream) {
    AppRig a;
    ASSERT_TRUE(a.apply(sc::Application{std::nullopt}));
    const std::uint32_t editor = a.sent()[0].windows[0].id;
    ASSERT_TRUE(a.apply(sc::Application{editor}));
    EXPECT_EQ(a.sent()[0].state, ApplicationsState(V::active));
    auto& control = const_cast<PipelineControl&>(*a.rig.pipelines.stream_of.begin()->first);

    proto::QualitySettings wanted;
    wanted.max_short = 720;
    wanted.draw_cursor = true;
    ASSERT_TRUE(a.apply(sc::Settings{wanted}));
    EXPECT_EQ(control.settings.max_short, 720);
    EXPECT_FALSE(control.settings.draw_cursor);
    ASSERT_TRUE(a.apply(sc::Views{{{0, 480}}}));
    EXPECT_EQ(control.settings.max_short, 480);
    ASSERT_TRUE(a.apply(sc::Views{{{0, 240}, {1, 0}}}));  // not one view of the window: ignored
    EXPECT_EQ(control.settings.max_short, 480);

    struct Row {
        std::optional<std::uint8_t> stream;
        std::uint32_t after;
        bool raised;
    };
    control.last_keyframe = 10;
    for (const Row& row : {Row{0, 12, true}, Row{0, 10, true}, Row{0, 5, false}, Row{1, 12, false},
                           Row{std::nullopt, 5, true}}) {
        control.keyframe_requested = false;
        ASSERT_TRUE(a.apply(sc::Keyframe{row.stream, row.after}));
        EXPECT_EQ(control.keyframe_requested.load(), row.raised) << row.after;
    }
}

TEST(ApplicationSession, ASessionDroppedWhileSharingEndsTheWindowsEncoderThread) {
    ThreadPipelines threads;
    {
        AppRig a(&threads);
        ASSERT_TRUE(a.apply(sc::Application{std::nullopt}));
        ASSERT_TRUE(a.apply(sc::Application{a.sent()[0].windows[0].id}));
        ASSERT_NE(a.session.windows.shared(), nullptr);
    }  // a cancelled session task: nothing stopped the stream; the join must still return
}

TEST(ApplicationSession, ActivationKeepsTheDisplayOnOnce) {
    AppRig a;
    ASSERT_TRUE(a.rig.run(a.kind.confirmed()));
    ASSERT_TRUE(a.rig.run(a.kind.confirmed()));
    EXPECT_EQ(a.power.counts, 1);
}


TEST(ApplicationSession, NothingIsListedSharedOrDrivenBeforeTheLocalUserAccepts) {
    AppRig a;
    link::SessionState state;
    state.consent_needed = true;
    SessionConsent consent = a.consents.consent(state, proto::SessionMode::ApplicationOnly);
    ApplicationKind kind{a.session, consent};
    ASSERT_TRUE(a.rig.run(kind.confirmed()));
    ASSERT_EQ(a.consents.requests().size(), 1u);
    EXPECT_EQ(a.consents.requests()[0].mode, "application");
    ASSERT_TRUE(a.rig.run(kind.apply(sc::Application{100})));
    ASSERT_TRUE(a.rig.run(kind.apply(sc::Input{{proto::input_event::ReleaseAll{}}})));
    a.rig.clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(kind.event_due(a.rig.clock.now()));  // no window list while waiting
    EXPECT_TRUE(a.sent().empty());
    EXPECT_EQ(a.input.started, 0);
    EXPECT_EQ(a.power.counts, 0);
    EXPECT_TRUE(a.consents.controllers().empty());

    a.consents.consents.respond_consent(7, ConsentAnswer{true, {}});
    ASSERT_TRUE(kind.event_due(a.rig.clock.now()));
    auto answered = a.rig.run(kind.handle_event());
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, EventOutcome::carry_on);
    EXPECT_EQ(a.consents.controllers().size(), 1u);
    EXPECT_EQ(a.consents.ending.active_sessions(), 1u);
    EXPECT_EQ(a.power.counts, 1);
    EXPECT_TRUE(kind.event_due(a.rig.clock.now()));  // the window list is due at once
}

}  // namespace
}  // namespace tovrick::host
