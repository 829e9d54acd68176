#include <gtest/gtest.h>

#include "host/session/desktop_commands.hpp"
#include "host/session/display_views.hpp"
#include "session_rig.hpp"

namespace tovrick::host {
namespace {

namespace hm = proto::host_msg;
namespace sc = link::session_command;
namespace ie = proto::input_event;
using proto::StreamView;
using testing::infos;
using testing::output;
using testing::PipelineEvent;
using testing::SessionRig;

struct Offer final : link::PeerFileOffer {
    int ready = 0;
    void send_ready() override { ++ready; }
};

struct Devices final : HostAudio, Microphone, Gamepads {
    int subscriptions = 0, mic_starts = 0, mic_releases = 0;
    std::vector<std::vector<proto::InputEvent>> pad_batches;
    Result<std::unique_ptr<AudioSubscription>> subscribe_audio(std::uint64_t) override {
        ++subscriptions;
        return std::make_unique<AudioSubscription>();
    }
    boost::asio::awaitable<hm::Mic> watch_mic_owner(std::uint64_t) override {
        co_return hm::Mic{proto::MicStateValue::busy, std::nullopt};
    }
    Result<std::shared_ptr<const MicStateWatch>> start_mic(std::uint64_t) override {
        ++mic_starts;
        return std::make_shared<MicStateWatch>(hm::Mic{});
    }
    void release_mic(std::uint64_t) override { ++mic_releases; }
    const MicStateWatch& mic_owner() const override { return owner; }
    hm::Gamepad refresh_gamepad_status() override { return {}; }
    const GamepadStatus& gamepad_status() const override { return pads; }
    MicStateWatch owner{hm::Mic{}};
    GamepadStatus pads{hm::Gamepad{}};
    void handle_gamepad_input(std::uint64_t, const std::vector<proto::InputEvent>& batch) override {
        pad_batches.push_back(batch);
    }
};

struct CommandRig {
    explicit CommandRig(bool view_only = false) : rig(view_only) {
        rig.session.displays = infos({output("A", 0, 0, true), output("B", 1920, 0)});
        rig.session.settings = proto::QualitySettings{30, 4000, 0, true, proto::CodecValue::H264, false};
        auto counting = std::make_unique<testing::CountingInput>();
        input = counting.get();
        rig.session.input = std::move(counting);
        state.view_only = view_only;
        state.permissions = link::SessionPermissions{true, true, true, true, false};
        EXPECT_TRUE(rig.run(show_displays(rig.session, {{0, 0}, {1, 0}})));
        rig.pipelines.take();
        rig.drain();
    }
    Result<void> apply(link::SessionCommand command) {
        return rig.run(apply_desktop_command(rig.session, state, std::move(command), services));
    }

    SessionRig rig;
    testing::CountingInput* input = nullptr;
    Devices devices;
    CommandServices services{&devices, &devices, &devices};
    link::SessionState state;
};

TEST(DesktopCommands, ViewsRestartOnlyWhatChanged) {
    CommandRig c;
    ASSERT_TRUE(c.apply(sc::Views{{{0, 0}, {1, 0}}}));
    EXPECT_TRUE(c.rig.pipelines.take().empty());
    EXPECT_TRUE(c.rig.drain().empty());

    ASSERT_TRUE(c.apply(sc::Views{{{1, 0}, {1, 0}, {7, 0}}}));  // sanitized to display 1 alone
    EXPECT_EQ(c.rig.pipelines.take(), (std::vector<PipelineEvent>{{PipelineEvent::stop, 0, 0},
                                                                  {PipelineEvent::start, 0, 1},
                                                                  {PipelineEvent::stop, 1, 0}}));
    EXPECT_EQ(c.rig.drain(), (std::vector<proto::HostMsg>{hm::Displays{c.rig.session.displays, 1, {1}}}));
}

TEST(DesktopCommands, PrivacyOnNeedsThePermissionOffAlwaysApplies) {
    CommandRig c;
    ASSERT_TRUE(c.apply(sc::Privacy{true}));
    ASSERT_TRUE(c.apply(sc::Privacy{false}));
    c.state.permissions.privacy = true;
    ASSERT_TRUE(c.apply(sc::Privacy{true}));
    EXPECT_EQ(c.rig.manager.requests, (std::vector<std::string>{"privacy off", "privacy on"}));
}

TEST(DesktopCommands, KeyframeRequestsFollowTheLastKeyFrame) {
    struct Row {
        std::uint32_t last, after;
        bool wanted;
    };
    for (const Row& r : std::vector<Row>{{0, 50, true},
                                         {40, 50, true},
                                         {50, 50, true},
                                         {51, 50, false},
                                         {5, 0xFFFFFFF0u, false},  // wrapped: 5 comes after
                                         {0xFFFFFFF0u, 5, true}})
        EXPECT_EQ(keyframe_wanted(r.last, r.after), r.wanted) << r.last << " after " << r.after;

    CommandRig c;
    for (std::size_t i : {0, 1}) {
        auto& stream = c.rig.session.streams[i];
        stream->control->keyframe_requested = false;
        stream->control->last_keyframe = 60;
    }
    ASSERT_TRUE(c.apply(sc::Keyframe{std::uint8_t{1}, 50}));
    ASSERT_TRUE(c.apply(sc::Keyframe{std::uint8_t{3}, 50}));  // no pipeline there
    EXPECT_FALSE(c.rig.session.streams[1]->control->keyframe_requested);
    ASSERT_TRUE(c.apply(sc::Keyframe{std::uint8_t{1}, 60}));
    EXPECT_TRUE(c.rig.session.streams[1]->control->keyframe_requested);
    EXPECT_FALSE(c.rig.session.streams[0]->control->keyframe_requested);
    ASSERT_TRUE(c.apply(sc::Keyframe{std::nullopt, 0}));
    EXPECT_TRUE(c.rig.session.streams[0]->control->keyframe_requested);
}

TEST(DesktopCommands, SettingsKeepTheDrawnCursorOnAnExtendedDisplay) {
    CommandRig c;
    c.rig.session.remembered = RememberedTopology{};
    proto::QualitySettings settings{60, 8000, 720, false, proto::CodecValue::H264, false};
    ASSERT_TRUE(c.apply(sc::Settings{settings}));
    const auto& applied = c.rig.session.streams[0]->control->settings;
    EXPECT_TRUE(applied.draw_cursor);
    EXPECT_EQ(applied.max_short, 720);
    EXPECT_EQ(applied.fps, 60);
    EXPECT_EQ(c.rig.session.settings, settings);
}

TEST(DesktopCommands, PadEventsGoToTheGamepadsAndTheRestToTheInputThread) {
    CommandRig c;
    const std::vector<proto::InputEvent> batch{ie::Key{"KeyA", true}, ie::Gamepad{}, ie::GamepadRemoved{1}};
    ASSERT_TRUE(c.apply(sc::Input{batch}));
    ASSERT_TRUE(c.apply(sc::Input{{ie::Gamepad{}}}));
    EXPECT_EQ(c.devices.pad_batches.size(), 2u);
    EXPECT_EQ(c.input->batches, (std::vector<std::vector<proto::InputEvent>>{{ie::Key{"KeyA", true}}}));
    c.state.permissions.input = false;
    ASSERT_TRUE(c.apply(sc::Input{batch}));
    EXPECT_EQ(c.input->batches.size(), 1u);
}

TEST(DesktopCommands, AudioAndMicrophoneFollowTheController) {
    CommandRig c;
    ASSERT_TRUE(c.apply(sc::Audio{true}));
    ASSERT_TRUE(c.apply(sc::Audio{true}));
    EXPECT_EQ(c.devices.subscriptions, 1);
    ASSERT_TRUE(c.apply(sc::Audio{false}));
    EXPECT_FALSE(c.rig.session.audio);
    ASSERT_TRUE(c.apply(sc::Mic{true}));
    ASSERT_TRUE(c.apply(sc::Mic{true}));
    EXPECT_EQ(c.devices.mic_starts, 1);
    ASSERT_TRUE(c.apply(sc::Mic{false}));
    EXPECT_EQ(c.devices.mic_releases, 1);
    EXPECT_EQ(c.rig.drain(), (std::vector<proto::HostMsg>{hm::Mic{proto::MicStateValue::busy, std::nullopt}}));
}

TEST(DesktopCommands, AViewOnlyControllerOnlyWatches) {
    CommandRig c(true);
    c.state.permissions.privacy = true;
    c.rig.session.notices.extension = proto::ExtensionStateValue::off;
    auto offer = std::make_shared<Offer>();
    const std::vector<link::SessionCommand> ignored{
        sc::Input{{ie::Key{"KeyA", true}}}, sc::Mic{true},          sc::Privacy{true},
        sc::Extend{true},                   sc::Clipboard{"secret"}, sc::ClipboardFiles{offer},
        sc::Terminal{proto::term_request::Open{3, {80, 24}, std::nullopt}}};
    for (const auto& command : ignored) ASSERT_TRUE(c.apply(command));
    EXPECT_TRUE(c.input->batches.empty());
    EXPECT_EQ(c.devices.mic_starts, 0);
    EXPECT_TRUE(c.rig.manager.requests.empty());
    EXPECT_EQ(offer->ready, 0);
    EXPECT_TRUE(c.rig.drain().empty());
}

TEST(DesktopCommands, TheControllersClipboardTextNeedsThePermissionAndAnArmedWatch) {
    CommandRig c;
    ASSERT_TRUE(c.apply(sc::Clipboard{"unarmed"}));  // nothing to write through: dropped
    auto clipboard = std::make_unique<testing::RecordingClipboard>();
    auto* written = &clipboard->written;
    c.rig.session.clipboard = std::move(clipboard);
    ASSERT_TRUE(c.apply(sc::Clipboard{"pasted"}));
    c.state.permissions.clipboard = false;
    ASSERT_TRUE(c.apply(sc::Clipboard{"not allowed"}));
    c.state.permissions.clipboard = true;
    c.state.consent_needed = true;
    ASSERT_TRUE(c.apply(sc::Clipboard{"before consent"}));
    EXPECT_EQ(*written, (std::vector<std::string>{"pasted"}));
    EXPECT_TRUE(c.rig.drain().empty());
}

TEST(DesktopCommands, BeforeConsentOnlyTheWishesAreKept) {
    CommandRig c;
    c.state.consent_needed = true;
    auto offer = std::make_shared<Offer>();
    proto::QualitySettings settings{15, 900, 480, false, proto::CodecValue::H264, true};
    ASSERT_TRUE(c.apply(sc::Audio{true}));
    ASSERT_TRUE(c.apply(sc::Views{{{1, 0}, {9, 0}}}));
    ASSERT_TRUE(c.apply(sc::Settings{settings}));
    ASSERT_TRUE(c.apply(sc::ClipboardFiles{offer}));
    ASSERT_TRUE(c.apply(sc::Input{{ie::Key{"KeyA", true}}}));
    ASSERT_TRUE(c.apply(sc::Terminal{proto::term_request::Open{3, {80, 24}, std::nullopt}}));
    ASSERT_TRUE(c.rig.session.pending);
    EXPECT_EQ(c.rig.session.pending->views, (std::vector<StreamView>{{1, 0}}));
    EXPECT_TRUE(c.rig.session.pending->audio);
    EXPECT_EQ(c.rig.session.settings, settings);
    EXPECT_EQ(offer->ready, 1);
    EXPECT_TRUE(c.input->batches.empty());
    EXPECT_EQ(c.devices.subscriptions, 0);
    EXPECT_TRUE(c.rig.pipelines.take().empty());
    const auto sent = c.rig.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<hm::Terminal>(sent[0]));
}

}  // namespace
}  // namespace tovrick::host
