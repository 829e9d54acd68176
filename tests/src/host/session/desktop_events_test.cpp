#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/thread_pool.hpp>

#include "host/session/main_loop.hpp"
#include "consent_rig.hpp"
#include "scripted_sources.hpp"
#include "session_rig.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
namespace hm = proto::host_msg;
using testing::infos;
using testing::output;
using testing::SessionRig;

const hm::Mic kMicReady{proto::MicStateValue::ready, std::nullopt};
const hm::Mic kMicBusy{proto::MicStateValue::busy, std::nullopt};
const hm::Mic kMicFailed{proto::MicStateValue::failed, "no device"};
const hm::Gamepad kPadsReady{proto::GamepadStateValue::ready, std::nullopt};
const hm::Gamepad kPadsNoDriver{proto::GamepadStateValue::noDriver, std::nullopt};
const hm::Privacy kPrivacyOff{proto::PrivacyStateValue::off, std::nullopt};
const hm::Privacy kPrivacyOn{proto::PrivacyStateValue::on, std::nullopt};

// Process-wide device values the test changes, and what the session asked of them.
struct Devices final : HostPower, InputInjection, HostAudio, Microphone, Gamepads {
    MicStateWatch owner{kMicReady};
    GamepadStatus pads{kPadsReady};
    std::shared_ptr<MicStateWatch> handed_out;  // by start_mic; none: another session keeps it
    std::vector<std::string> calls;
    std::atomic<int> probes{0};  // on the probe pool

    boost::asio::awaitable<hm::Mic> watch_mic_owner(std::uint64_t) override {
        calls.push_back("watch_mic_owner");
        co_return owner.get();
    }
    Result<std::shared_ptr<const MicStateWatch>> start_mic(std::uint64_t) override {
        calls.push_back("start_mic");
        return handed_out;
    }
    void release_mic(std::uint64_t) override { calls.push_back("release_mic"); }
    const MicStateWatch& mic_owner() const override { return owner; }
    hm::Gamepad refresh_gamepad_status() override {
        ++probes;
        return pads.get();
    }
    const GamepadStatus& gamepad_status() const override { return pads; }
    void handle_gamepad_input(std::uint64_t, const std::vector<proto::InputEvent>&) override {}
    Result<std::unique_ptr<AudioSubscription>> subscribe_audio(std::uint64_t) override {
        return std::make_unique<AudioSubscription>();
    }
    std::unique_ptr<InputThread> start_inject_thread(std::uint64_t) override {
        return std::make_unique<testing::CountingInput>();
    }
    void keep_display_on() override {}
    void release_display_request() override {}
    void wake_display() override {}
    Result<void> terminal_keep_awake() override { return {}; }
};

// A settled desktop session on one display, with every permission, its state notices
// already sent as they stand.
struct EventsRig {
    explicit EventsRig(bool view_only) : rig(view_only) {
        state.view_only = view_only;
        state.permissions = link::SessionPermissions{true, true, true, true, true};
        rig.displays->set({output("A", 0, 0, true)});
        rig.session.displays = infos({output("A", 0, 0, true)});
        rig.manager.privacy.set(kPrivacyOff);
        rig.session.input = std::make_unique<testing::CountingInput>();
        if (view_only) return;
        rig.session.notices.mic = kMicReady;
        rig.session.notices.gamepad = kPadsReady;
        rig.session.notices.privacy = kPrivacyOff;
    }

    // Runs the loop with `steps` taken one second apart, ending the session half a second
    // after the last (or at `end`); how it ended and what the controller got before `Bye`.
    std::pair<Result<void>, std::vector<proto::HostMsg>> run(const std::vector<std::function<void(EventsRig&)>>& steps,
                                                             std::optional<link::Clock::duration> end) {
        const auto last = end.value_or(steps.size() * 1s + 500ms);
        auto script = [this, &steps, last]() -> boost::asio::awaitable<void> {
            const auto began = rig.clock.now();
            for (const auto& step : steps) {
                co_await rig.clock.sleep_for(1s);
                step(*this);
            }
            const auto until = began + last;
            co_await rig.clock.sleep_until(until);
            sources.local = proto::ByeReasonValue::Kicked;
            sources.bell->ring();
        };
        boost::asio::co_spawn(rig.io, script, boost::asio::detached);
        SessionConsent consent = consents.consent(state);
        link::ScriptedRandom first(std::vector<std::uint64_t>{0});
        auto ended = rig.run(run_desktop_loop(rig.session, services, start, consent,
                                              LoopSeams{&sources, &rig.clock, &first}));
        auto sent = rig.drain();
        if (!sent.empty() && std::holds_alternative<hm::Bye>(sent.back())) sent.pop_back();
        return {std::move(ended), std::move(sent)};
    }

    SessionRig rig;
    testing::ScriptedSources sources{rig.clock};
    Devices devices;
    boost::asio::thread_pool probes{1};
    CommandServices services{&devices, &devices, &devices};
    StartServices start{&devices, &devices, &devices, &devices, &devices, &probes, nullptr, nullptr, {}};
    link::SessionState state;
    testing::ConsentRig consents{rig.io.get_executor()};
    std::shared_ptr<MicStateWatch> mic_session;
};

// The message's kind with the state or detail that matters here.
std::string label(const proto::HostMsg& message) {
    return std::visit(
        [](const auto& m) -> std::string {
            using M = std::decay_t<decltype(m)>;
            std::string text(M::type_name);
            if constexpr (std::is_same_v<M, hm::Mic> || std::is_same_v<M, hm::Privacy> || std::is_same_v<M, hm::Gamepad>)
                text += " " + std::to_string(m.state.wire());
            if constexpr (std::is_same_v<M, hm::Notice>) {
                if (!m.notice) return text;
                if (const auto* failed = std::get_if<proto::notice::AudioFailed>(&*m.notice)) return "AudioFailed " + failed->detail;
                return std::visit([](const auto& n) { return std::string(std::decay_t<decltype(n)>::type_name); },
                                  *m.notice);
            }
            return text;
        },
        message);
}

std::vector<std::string> labels(const std::vector<proto::HostMsg>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(label(m));
    return out;
}

using Step = std::function<void(EventsRig&)>;
const Step kOwnerBusy = [](EventsRig& e) { e.devices.owner.set(kMicBusy); };
const Step kPrivacyOnStep = [](EventsRig& e) { e.rig.manager.privacy.set(kPrivacyOn); };
const Step kPadsGone = [](EventsRig& e) { e.devices.pads.set(kPadsNoDriver); };
const Step kSecondDisplay = [](EventsRig& e) { e.rig.displays->set({output("A", 0, 0, true), output("B", 1920, 0)}); };
const Step kNewPlan = [](EventsRig& e) { e.rig.manager.plans.set(1); };

void give_mic_session(EventsRig& e) {
    e.mic_session = std::make_shared<MicStateWatch>(kMicReady);
    e.rig.session.mic_session = e.mic_session;
}

TEST(DesktopEvents, EachSourceActsOnlyWhileItApplies) {
    struct Row {
        const char* what;
        bool view_only;
        std::function<void(EventsRig&)> set;
        std::vector<Step> steps;
        std::vector<std::string> sent;
        std::vector<std::string> calls;
    };
    const std::vector<Row> rows{
        {"audio fails, then recovers", false,
         [](EventsRig& e) { e.rig.session.audio = std::make_unique<AudioSubscription>(); },
         {[](EventsRig& e) { e.rig.session.audio->status()->set("device lost"); },
          [](EventsRig& e) { e.rig.session.audio->status()->set(std::nullopt); }},
         {"AudioFailed device lost", "AudioRecovered"}, {}},
        {"the microphone session's state", false, give_mic_session,
         {[](EventsRig& e) { e.mic_session->set(kMicBusy); }}, {"Mic 3"}, {}},
        {"a new owner, the microphone not wanted: its answer is sent", false, {}, {kOwnerBusy}, {"Mic 3"},
         {"watch_mic_owner"}},
        {"a new owner while the microphone is wanted: taken again", false,
         [](EventsRig& e) {
             e.rig.session.mic_wanted = true;
             e.devices.handed_out = std::make_shared<MicStateWatch>(kMicReady);
         },
         {kOwnerBusy}, {}, {"start_mic"}},
        {"a new owner, the session feeding the microphone itself", false, give_mic_session, {kOwnerBusy}, {}, {}},
        {"a new owner without the input permission", false,
         [](EventsRig& e) { e.state.permissions.input = false; }, {kOwnerBusy, kPadsGone}, {}, {}},
        {"privacy mode", false, {}, {kPrivacyOnStep}, {"Privacy 4"}, {}},
        {"privacy mode without its permission", false, [](EventsRig& e) { e.state.permissions.privacy = false; },
         {kPrivacyOnStep}, {}, {}},
        {"the gamepad status", false, {}, {kPadsGone}, {"Gamepad 1"}, {}},
        {"a new display plan: the displays are checked before their timer", false, {},
         {[](EventsRig& e) {
             kSecondDisplay(e);
             kNewPlan(e);
         }},
         {"Displays", "Extension"}, {}},
        {"a new display without a plan waits for the timer", false, {}, {kSecondDisplay}, {}, {}},
        {"view only: no microphone, privacy or gamepad", true, {}, {kOwnerBusy, kPrivacyOnStep, kPadsGone}, {}, {}},
        {"consent pending: nothing but the local user", false, [](EventsRig& e) { e.state.consent_needed = true; },
         {kOwnerBusy, kPrivacyOnStep, kPadsGone, [](EventsRig& e) {
              kSecondDisplay(e);
              kNewPlan(e);
          }},
         {}, {}},
    };
    for (const Row& row : rows) {
        EventsRig e(row.view_only);
        if (row.set) row.set(e);
        const auto [ended, sent] = e.run(row.steps, std::nullopt);
        EXPECT_TRUE(ended) << row.what;
        EXPECT_EQ(labels(sent), row.sent) << row.what;
        EXPECT_EQ(e.devices.calls, row.calls) << row.what;
    }
}

TEST(DesktopEvents, AFailedMicrophoneOrMissingGamepadDriverIsLookedAtEveryFiveSeconds) {
    struct Row {
        const char* what;
        bool view_only;
        std::function<void(EventsRig&)> set;
        std::size_t owner_asked;
        int probes;
    };
    const std::vector<Row> rows{
        {"the microphone keeps failing", false,
         [](EventsRig& e) {
             e.devices.owner.set(kMicFailed);
             e.rig.session.notices.mic = kMicFailed;
         },
         2, 0},
        {"the microphone without its driver comes back, then rests", false,
         [](EventsRig& e) { e.rig.session.notices.mic = hm::Mic{proto::MicStateValue::noDriver, std::nullopt}; }, 1, 0},
        {"the gamepads keep missing their driver", false,
         [](EventsRig& e) {
             e.devices.pads.set(kPadsNoDriver);
             e.rig.session.notices.gamepad = kPadsNoDriver;
         },
         0, 2},
        {"the gamepads without permission, view only", true,
         [](EventsRig& e) { e.rig.session.notices.gamepad = hm::Gamepad{proto::GamepadStateValue::noPermission, {}}; },
         0, 0},
        {"everything ready", false, {}, 0, 0},
    };
    for (const Row& row : rows) {
        EventsRig e(row.view_only);
        if (row.set) row.set(e);
        const auto [ended, sent] = e.run({}, 11s);
        EXPECT_TRUE(ended) << row.what;
        EXPECT_EQ(e.devices.calls, std::vector<std::string>(row.owner_asked, "watch_mic_owner")) << row.what;
        EXPECT_EQ(e.devices.probes.load(), row.probes) << row.what;
        // Only the state that came back is news.
        EXPECT_EQ(labels(sent), row.owner_asked == 1 ? std::vector<std::string>{"Mic 2"} : std::vector<std::string>{})
            << row.what;
    }
}

TEST(DesktopEvents, AStateTheQueueRefusesEndsTheSession) {
    const std::vector<std::pair<const char*, Step>> rows{
        {"privacy", kPrivacyOnStep},
        {"gamepads", kPadsGone},
        {"microphone owner", kOwnerBusy},
        {"audio", [](EventsRig& e) { e.rig.session.audio->status()->set("device lost"); }},
    };
    for (const auto& [what, step] : rows) {
        EventsRig e(false);
        e.rig.session.audio = std::make_unique<AudioSubscription>();
        e.rig.fill_queue();
        const auto began = e.rig.clock.now();
        const auto [ended, sent] = e.run({step}, 5s);
        EXPECT_FALSE(ended) << what;
        EXPECT_LT(e.rig.clock.now() - began, 2s) << what;
    }
}

}  // namespace
}  // namespace tovrick::host
