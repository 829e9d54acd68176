#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "base/trace_capture.hpp"
#include "host/session/session_start.hpp"
#include "session_rig.hpp"

namespace tovrick::host {
namespace {

namespace hm = proto::host_msg;
using proto::HostMsg;
using testing::output;
using testing::PipelineEvent;
using testing::infos;
using testing::SessionRig;

struct Encoders final : HardwareEncoders {
    bool hidden = false;
    std::vector<proto::Codec> available_codecs() override { return {proto::CodecValue::H264, proto::CodecValue::AV1}; }
    bool windows_to_go_check() override { return hidden; }
    Result<std::unique_ptr<VideoEncoder>> open(const HardwareEncoderRequest&) override { return fail("none"); }
};

struct Power final : HostPower {
    int display_counts = 0, wakes = 0, awake = 0;
    void keep_display_on() override { ++display_counts; }
    void release_display_request() override { --display_counts; }
    void wake_display() override { ++wakes; }
    Result<void> terminal_keep_awake() override {
        ++awake;
        return {};
    }
};

struct Input final : InputInjection {
    int started = 0;
    std::unique_ptr<InputThread> start_inject_thread(std::uint64_t) override {
        ++started;
        return std::make_unique<testing::CountingInput>();
    }
};

struct Audio final : HostAudio {
    int subscribed = 0;
    Result<std::unique_ptr<AudioSubscription>> subscribe_audio(std::uint64_t) override {
        ++subscribed;
        return std::make_unique<AudioSubscription>();
    }
};

struct Mic final : Microphone {
    int asked = 0;
    boost::asio::awaitable<hm::Mic> watch_mic_owner(std::uint64_t) override {
        ++asked;
        co_return hm::Mic{proto::MicStateValue::ready, std::nullopt};
    }
    Result<std::shared_ptr<const MicStateWatch>> start_mic(std::uint64_t) override {
        return std::make_shared<MicStateWatch>(hm::Mic{});
    }
    void release_mic(std::uint64_t) override {}
    const MicStateWatch& mic_owner() const override { return owner; }
    MicStateWatch owner{hm::Mic{}};
};

struct Pads final : Gamepads {
    bool probe_fails = false;
    hm::Gamepad refresh_gamepad_status() override {
        if (probe_fails) throw std::runtime_error("probe thread died");
        return {proto::GamepadStateValue::ready, std::nullopt};
    }
    const GamepadStatus& gamepad_status() const override { return status; }
    GamepadStatus status{hm::Gamepad{proto::GamepadStateValue::noDriver, "last known"}};
    void handle_gamepad_input(std::uint64_t, const std::vector<proto::InputEvent>&) override {}
};

const HostOsInfo kOs{"desk", "Debian GNU/Linux 12"};
const hm::Chat kWaiting{"Fennomar Pro", "⏳ Aguardando aprovação do usuário local na máquina atendida..."};
const hm::Mic kMicReady{proto::MicStateValue::ready, std::nullopt};
const hm::Privacy kPrivacyOff{proto::PrivacyStateValue::off, std::nullopt};
const hm::Extension kExtensionOff{proto::ExtensionStateValue::off};
const hm::Gamepad kPadsReady{proto::GamepadStateValue::ready, std::nullopt};

struct StartRig {
    explicit StartRig(bool view_only = false) : rig(view_only) {
        rig.displays->set({output("A", 0, 0, true), output("B", 1920, 0)});
        rig.manager.privacy.set(kPrivacyOff);
        rig.manager.extension = proto::ExtensionStateValue::off;
        state.view_only = view_only;
        state.permissions = link::SessionPermissions{true, true, true, true, true};
        intro.settings = proto::QualitySettings{30, 4000, 0, true, proto::CodecValue::H264, false};
        intro.view = {{0, 0}, {1, 0}};
    }
    Result<void> start_desktop() {
        return rig.run(host::start_desktop(rig.session, state, intro, services));
    }

    SessionRig rig;
    std::shared_ptr<Encoders> encoders = std::make_shared<Encoders>();
    Power power;
    Input input;
    Audio audio;
    Mic mic;
    Pads pads;
    boost::asio::thread_pool probes{1};
    int clipboards = 0;
    StartServices services{&power,  &input,   &audio, &mic,
                           &pads,   &probes,  encoders, &kOs,
                           [this] {
                               ++clipboards;
                               return std::make_unique<testing::RecordingClipboard>();
                           }};
    link::SessionState state;
    proto::ControllerIntro intro;
};

proto::HostHello desktop_hello(std::vector<proto::DisplayInfo> displays, proto::U8List shown) {
    proto::HostHello hello{"desk", "Debian GNU/Linux 12", "1.0.5", std::move(displays), 0, {}, {}, false, {}, shown, 4};
    hello.codecs = {proto::CodecValue::H264, proto::CodecValue::AV1};
    if (!shown.empty()) hello.current_display = shown.front();
    return hello;
}

std::vector<proto::DisplayInfo> two_displays() { return infos({output("A", 0, 0, true), output("B", 1920, 0)}); }

TEST(StartDesktop, NeedingConsentGreetsAndWaitsWithNothingStarted) {
    StartRig s;
    s.state.consent_needed = true;
    s.encoders->hidden = true;
    s.intro.audio = true;
    ASSERT_TRUE(s.start_desktop());
    EXPECT_EQ(s.rig.drain(), (std::vector<HostMsg>{hm::Hello{desktop_hello(two_displays(), {0, 1})},
                                                    hm::Notice{proto::notice::WindowsToGo{}}, kWaiting}));
    EXPECT_TRUE(s.rig.pipelines.take().empty());
    EXPECT_EQ(s.input.started + s.audio.subscribed + s.mic.asked, 0);
    ASSERT_TRUE(s.rig.session.pending);
    EXPECT_EQ(s.rig.session.pending->views, (std::vector<proto::StreamView>{{0, 0}, {1, 0}}));
    EXPECT_TRUE(s.rig.session.pending->audio);
    EXPECT_EQ(s.power.display_counts, 1);
}

TEST(StartDesktop, SettledStartsTheViewsAndSendsTheStates) {
    StartRig s;
    s.intro.audio = true;
    ASSERT_TRUE(s.start_desktop());
    EXPECT_EQ(s.rig.drain(), (std::vector<HostMsg>{hm::Hello{desktop_hello(two_displays(), {0, 1})}, kMicReady,
                                                    kPrivacyOff, kExtensionOff, kPadsReady}));
    EXPECT_EQ(s.rig.pipelines.take(), (std::vector<PipelineEvent>{{PipelineEvent::start, 0, 0},
                                                                  {PipelineEvent::start, 1, 1}}));
    EXPECT_EQ(s.input.started, 1);
    EXPECT_TRUE(s.rig.session.clipboard);
    EXPECT_EQ(s.clipboards, 1);
    EXPECT_EQ(s.audio.subscribed, 1);
    EXPECT_EQ(s.power.wakes, 1);
    EXPECT_EQ(s.rig.session.settings, s.intro.settings);
}

TEST(StartDesktop, ViewOnlyLeavesOutInputAndStates) {
    StartRig s(true);
    s.intro.audio = true;
    s.intro.privacy = true;  // forced off: the display is still woken
    ASSERT_TRUE(s.start_desktop());
    EXPECT_EQ(s.rig.drain(), (std::vector<HostMsg>{hm::Hello{desktop_hello(two_displays(), {0, 1})}}));
    EXPECT_EQ(s.rig.pipelines.take().size(), 2u);
    EXPECT_TRUE(s.rig.pipelines.starts[0].settings.draw_cursor);
    EXPECT_EQ(s.input.started + s.mic.asked, 0);
    EXPECT_FALSE(s.rig.session.clipboard);
    EXPECT_EQ(s.clipboards, 0);
    EXPECT_EQ(s.audio.subscribed, 1);
    EXPECT_EQ(s.power.wakes, 1);
}

TEST(StartDesktop, NoDisplaysWithoutAVirtualDisplayDoesNotWait) {
    StartRig s;
    s.rig.displays->set({});
    s.intro.privacy = true;
    s.pads.probe_fails = true;
    ASSERT_TRUE(s.start_desktop());
    EXPECT_EQ(s.rig.displays->listed(), 1);  // the enumeration alone, no polling
    EXPECT_EQ(s.rig.drain(), (std::vector<HostMsg>{hm::Hello{desktop_hello({}, {})},
                                                    hm::Notice{proto::notice::NoDisplays{}}, kMicReady, kPrivacyOff,
                                                    kExtensionOff, s.pads.status.get()}));
    EXPECT_TRUE(s.rig.pipelines.take().empty());
    EXPECT_EQ(s.power.wakes, 0);  // privacy at start keeps the display dark
}

TEST(StartDesktop, WaitsForTheVirtualDisplayBeingMade) {
    StartRig s;
    s.rig.manager.state = 1;
    s.rig.displays->set({output("VIRT", 0, 0, true)}, 3);  // the first listing and two polls find nothing
    trace::Capture capture;
    ASSERT_TRUE(s.start_desktop());
    EXPECT_EQ(capture.with_message("no displays, waiting for the virtual display").size(), 1u);
    EXPECT_EQ(s.rig.displays->listed(), 3);
    const auto sent = s.rig.drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(std::get<hm::Hello>(sent.front()).hello.displays, infos({output("VIRT", 0, 0, true)}));
    EXPECT_EQ(s.rig.pipelines.take(), (std::vector<PipelineEvent>{{PipelineEvent::start, 0, 0}}));
}

TEST(StartDesktop, ARefusedGreetingIsTheError) {
    StartRig s;
    s.rig.fill_queue();
    EXPECT_FALSE(s.start_desktop());
    EXPECT_TRUE(s.rig.pipelines.take().empty());
}

TEST(StartApplication, GreetsWithTheCodecsAndOneStream) {
    StartRig s;
    ASSERT_TRUE(s.rig.run(start_application(s.rig.session.send_queue, s.services)));
    proto::HostHello hello{"desk", "Debian GNU/Linux 12", "1.0.5", {}, 0, {}, {}, false, {}, {}, 1};
    hello.codecs = {proto::CodecValue::H264, proto::CodecValue::AV1};
    EXPECT_EQ(s.rig.drain(), (std::vector<HostMsg>{hm::Hello{hello}}));
}

TEST(StartTerminal, SendsNothingAndKeepsAwakeOnceSettled) {
    StartRig s;
    s.state.consent_needed = true;
    ASSERT_TRUE(start_terminal(7, s.state, s.power));
    EXPECT_EQ(s.power.awake, 0);
    s.state.approved = true;
    ASSERT_TRUE(start_terminal(7, s.state, s.power));
    EXPECT_EQ(s.power.awake, 1);
    EXPECT_TRUE(s.rig.drain().empty());
}

TEST(EarlyBye, OnlyAReasonPublishedBeforeTheStart) {
    SessionRig rig;
    auto watch = std::make_shared<link::LocalDisconnect>(std::nullopt);
    const LocalEndRequest before{watch, watch->version()};
    EXPECT_EQ(send_early_bye(rig.session.send_queue, before), false);
    EXPECT_EQ(send_early_bye(rig.session.send_queue, LocalEndRequest{}), false);
    watch->set(link::HostCommand::NewCode);
    EXPECT_EQ(send_early_bye(rig.session.send_queue, before), true);
    EXPECT_EQ(rig.drain(), (std::vector<HostMsg>{hm::Bye{proto::ByeReasonValue::CodeChanged}}));
    EXPECT_EQ(send_early_bye(rig.session.send_queue, LocalEndRequest{watch, watch->version()}), false);
}

}  // namespace
}  // namespace tovrick::host
