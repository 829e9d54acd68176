#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/trace_capture.hpp"
#include "link/host/session/controller_filter.hpp"
#include "link/host/session/late_input.hpp"

namespace tovrick::link {
namespace {

namespace cm = proto::controller_msg;
namespace ie = proto::input_event;
namespace sc = session_command;
using proto::InputEvent;
using proto::StreamView;

proto::QualitySettings quality(std::uint8_t fps, std::uint32_t kbps, std::uint64_t codec) {
    return {fps, kbps, 720, true, proto::Codec::from_wire(codec), true};
}

struct FilterCase {
    std::string name;
    proto::ControllerMsg message;
    std::optional<SessionCommand> command;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, ClampsAndDrops) {
    EXPECT_EQ(filter_controller_msg(GetParam().message), GetParam().command);
}

const std::vector<StreamView> six_views{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};

INSTANTIATE_TEST_SUITE_P(
    Table, FilterTable,
    ::testing::Values(
        FilterCase{"fps_0_becomes_1", cm::Settings{quality(0, 5000, 0)}, sc::Settings{quality(1, 5000, 0)}},
        FilterCase{"fps_200_becomes_120", cm::Settings{quality(200, 5000, 1)}, sc::Settings{quality(120, 5000, 1)}},
        FilterCase{"bitrate_50_becomes_100", cm::Settings{quality(30, 50, 2)}, sc::Settings{quality(30, 100, 2)}},
        FilterCase{"bitrate_250000_becomes_100000", cm::Settings{quality(30, 250000, 0)},
                   sc::Settings{quality(30, 100000, 0)}},
        FilterCase{"unknown_codec_becomes_h264", cm::Settings{quality(30, 5000, 7)}, sc::Settings{quality(30, 5000, 0)}},
        FilterCase{"keyframe_keeps_stream_and_frame", cm::RequestKeyframe{77, 2}, sc::Keyframe{2, 77}},
        FilterCase{"keyframe_without_stream_is_stream_0", cm::RequestKeyframe{5, 0}, sc::Keyframe{0, 5}},
        FilterCase{"select_display_is_one_view", cm::SelectDisplay{3}, sc::Views{{{3, 0}}}},
        FilterCase{"six_views_keep_the_first_four", cm::View{six_views},
                   sc::Views{{six_views.begin(), six_views.begin() + 4}}},
        FilterCase{"application_window", cm::Application{42}, sc::Application{42}},
        FilterCase{"back_to_the_displays", cm::Application{}, sc::Application{}},
        FilterCase{"clipboard_of_1mib_passes", cm::Clipboard{std::string(1'048'576, 'c')},
                   sc::Clipboard{std::string(1'048'576, 'c')}},
        FilterCase{"clipboard_over_1mib_is_dropped", cm::Clipboard{std::string(1'048'577, 'c')}, std::nullopt},
        FilterCase{"chat_of_4096_passes", cm::Chat{std::string(4096, 'x')}, sc::Chat{std::string(4096, 'x')}},
        FilterCase{"chat_over_4096_is_dropped", cm::Chat{std::string(4097, 'x')}, std::nullopt},
        FilterCase{"switches_pass", cm::Privacy{true}, sc::Privacy{true}},
        FilterCase{"terminal_request_passes", cm::Terminal{proto::term_request::Close{9}},
                   sc::Terminal{proto::term_request::Close{9}}},
        FilterCase{"terminal_request_of_a_newer_peer_is_dropped", cm::Terminal{}, std::nullopt},
        FilterCase{"routed_messages_give_nothing", cm::Fs{}, std::nullopt},
        FilterCase{"unknown_values_and_pad_4_leave_the_batch",
                   cm::Input{1,
                             {ie::MouseButton{proto::MouseButton::from_wire(5), true},
                              ie::MouseButton{proto::MouseButtonValue::back, true},
                              ie::Touch{1, proto::TouchPhase::from_wire(4), 0, 0},
                              ie::System{proto::SystemAction::from_wire(10)}, ie::Gamepad{3}, ie::Gamepad{4},
                              ie::GamepadRemoved{4}, ie::GamepadRemoved{0}}},
                   sc::Input{{ie::MouseButton{proto::MouseButtonValue::back, true}, ie::Gamepad{3},
                              ie::GamepadRemoved{0}}}},
        FilterCase{"a_batch_of_pad_4_alone_gives_nothing", cm::Input{1, {ie::Gamepad{4}}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(FilterWarnings, OversizedTextsAreLoggedWithTheirLength) {
    trace::Capture capture;
    (void)filter_controller_msg(cm::Clipboard{std::string(1'048'577, 'c')});
    (void)filter_controller_msg(cm::Chat{std::string(4097, 'x')});
    const auto clip = capture.with_message("ignoring an oversized clipboard text");
    const auto chat = capture.with_message("ignoring oversized chat message");
    ASSERT_EQ(clip.size(), 1u);
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(*clip[0].field("len"), "1048577");
    EXPECT_EQ(*chat[0].field("len"), "4097");
}

struct ViewsCase {
    std::string name;
    std::vector<StreamView> views;
    std::size_t displays;
    std::vector<StreamView> expected;
};

class SanitizeViews : public ::testing::TestWithParam<ViewsCase> {};

TEST_P(SanitizeViews, KeepsValidDistinctDisplays) {
    EXPECT_EQ(sanitize_views(GetParam().views, GetParam().displays), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeViews,
    ::testing::Values(ViewsCase{"out_of_range_and_repeats_go", {{2, 0}, {0, 480}, {2, 0}}, 2, {{0, 480}}},
                      ViewsCase{"empty_gives_display_0", {}, 3, {{0, 0}}},
                      ViewsCase{"no_displays_give_nothing", {}, 0, {}},
                      ViewsCase{"at_most_four", {{5, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}}, 6,
                                {{5, 0}, {4, 0}, {3, 0}, {2, 0}}},
                      ViewsCase{"all_invalid_falls_back", {{7, 0}, {9, 0}}, 1, {{0, 0}}}),
    [](const auto& info) { return info.param.name; });

// A late stretch begins with one ReleaseAll and one warning; inside it only pad removals
// pass; timely input ends it.
TEST(LateInput, StretchStartsWithReleaseAllAndKeepsPadRemovals) {
    trace::Capture capture;
    LateInput gate(7);
    const std::vector<InputEvent> keys{ie::Key{"KeyA", true}, ie::GamepadRemoved{1}, ie::Key{"KeyA", false},
                                       ie::GamepadRemoved{2}};
    const std::vector<InputEvent> moves{ie::MouseDelta{1, 1}};

    EXPECT_EQ(gate.pass(moves, false), moves);
    EXPECT_EQ(gate.pass(keys, true),
              (std::vector<InputEvent>{ie::ReleaseAll{}, ie::GamepadRemoved{1}, ie::GamepadRemoved{2}}));
    EXPECT_TRUE(gate.pass(moves, true).empty());
    EXPECT_EQ(gate.pass(keys, true), (std::vector<InputEvent>{ie::GamepadRemoved{1}, ie::GamepadRemoved{2}}));
    EXPECT_EQ(gate.pass(moves, false), moves);
    EXPECT_EQ(gate.pass(moves, true), (std::vector<InputEvent>{ie::ReleaseAll{}}));

    const auto warnings = capture.with_message("dropping input that arrived too late");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(*warnings[0].field("session_id"), "7");
}

class RecordingFiles final : public ClipboardFileService {
public:
    std::shared_ptr<PeerFileOffer> handle_file_msg(proto::FileMsg message) override {
        handled.push_back(std::move(message));
        return offer_next ? std::make_shared<Offer>() : nullptr;
    }
    void withdraw_peer_offer() override { ++withdrawn; }
    void close_file_service() override {}

    struct Offer final : PeerFileOffer {
        void send_ready() override {}
    };
    std::vector<proto::FileMsg> handled;
    int withdrawn = 0;
    bool offer_next = false;
};

TEST(DispatchFileMsg, RoutesClipboardAndFilesMessages) {
    RecordingFiles files;
    auto clip = dispatch_file_msg(cm::Clipboard{"hi"}, &files);
    EXPECT_EQ(files.withdrawn, 1);
    EXPECT_EQ(clip.passed, proto::ControllerMsg{cm::Clipboard{"hi"}});

    const proto::FileMsg listing = proto::file_msg::Cancel{};
    auto consumed = dispatch_file_msg(cm::Files{listing}, &files);
    EXPECT_FALSE(consumed.passed);
    EXPECT_FALSE(consumed.command);

    files.offer_next = true;
    auto offered = dispatch_file_msg(cm::Files{listing}, &files);
    ASSERT_TRUE(offered.command);
    ASSERT_TRUE(std::holds_alternative<sc::ClipboardFiles>(*offered.command));
    EXPECT_TRUE(std::get<sc::ClipboardFiles>(*offered.command).offer);
    EXPECT_EQ(files.handled.size(), 2u);

    // A newer peer's file message, or no service (view only): consumed, nothing else.
    auto newer = dispatch_file_msg(cm::Files{}, &files);
    auto without = dispatch_file_msg(cm::Files{listing}, nullptr);
    EXPECT_FALSE(newer.passed || newer.command || without.passed || without.command);
    EXPECT_EQ(files.handled.size(), 2u);

    auto other = dispatch_file_msg(cm::Audio{true}, &files);
    EXPECT_EQ(other.passed, proto::ControllerMsg{cm::Audio{true}});
}

}  // namespace
}  // namespace tovrick::link
