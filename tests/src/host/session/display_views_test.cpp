#include <gtest/gtest.h>

#include "host/session/display_views.hpp"
#include "host/session/stream_settings.hpp"
#include "session_rig.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
namespace hm = proto::host_msg;
using proto::StreamView;
using testing::output;
using testing::PipelineEvent;
using testing::infos;
using testing::SessionRig;
constexpr auto start = PipelineEvent::start;
constexpr auto stop = PipelineEvent::stop;

TEST(StreamSettings, TheSmallerLimitAndTheForcedCursor) {
    struct Row {
        std::uint16_t session, view;
        bool controller_cursor, forced;
        std::uint16_t max_short;
        bool draw_cursor;
    };
    for (const Row& r : std::vector<Row>{{0, 0, false, false, 0, false},
                                         {1080, 0, false, false, 1080, false},
                                         {0, 720, true, false, 720, true},
                                         {1080, 720, false, true, 720, true},
                                         {480, 720, false, false, 480, false}}) {
        proto::QualitySettings s{30, 4000, r.session, true, proto::CodecValue::H264, r.controller_cursor};
        const auto out = stream_settings(s, StreamView{0, r.view}, r.forced);
        EXPECT_EQ(out.max_short, r.max_short) << r.session << " " << r.view;
        EXPECT_EQ(out.draw_cursor, r.draw_cursor) << r.session << " " << r.view;
        EXPECT_EQ(out.bitrate_kbps, 4000u);
    }
}

TEST(WaitForDisplays, EnumeratesEvery300MsUntilADisplayAppears) {
    SessionRig rig;
    rig.displays->set({output("A", 0, 0, true)}, 4);  // three failed listings first
    const auto began = rig.clock.now();
    const auto found = rig.run(wait_for_displays(rig.session.seams, 15s));
    EXPECT_EQ(found, infos({output("A", 0, 0, true)}));
    EXPECT_EQ(rig.displays->listed(), 4);
    EXPECT_EQ(rig.clock.now() - began, 1200ms);

    SessionRig none;
    const auto nothing = none.run(wait_for_displays(none.session.seams, 15s));
    EXPECT_TRUE(nothing.empty());
    EXPECT_EQ(none.displays->listed(), 50);
}

struct ShowFixture : ::testing::Test {
    SessionRig rig;
    testing::CountingInput* input = nullptr;

    ShowFixture() {
        rig.session.displays = infos({output("A", 0, 0, true), output("B", 1920, 0), output("C", 3840, 0)});
        rig.session.settings = proto::QualitySettings{30, 4000, 1080, true, proto::CodecValue::H264, false};
        auto counting = std::make_unique<testing::CountingInput>();
        input = counting.get();
        rig.session.input = std::move(counting);
    }
    bool show(std::vector<StreamView> views) {
        auto shown = rig.run(show_displays(rig.session, std::move(views)));
        EXPECT_TRUE(shown);
        return shown.value_or(false);
    }
};

TEST_F(ShowFixture, PipelinesFollowTheViews) {
    EXPECT_TRUE(show({{0, 720}, {1, 0}}));
    EXPECT_EQ(rig.pipelines.take(), (std::vector<PipelineEvent>{{start, 0, 0}, {start, 1, 1}}));
    EXPECT_EQ(rig.pipelines.starts[0].settings.max_short, 720);
    EXPECT_EQ(rig.pipelines.starts[1].settings.max_short, 1080);
    EXPECT_FALSE(rig.pipelines.starts[0].settings.draw_cursor);
    EXPECT_EQ(input->releases, 1);

    // The same displays: the running pipelines only get the new settings.
    rig.session.settings.bitrate_kbps = 9000;
    EXPECT_FALSE(show({{0, 480}, {1, 0}}));
    EXPECT_TRUE(rig.pipelines.take().empty());
    EXPECT_EQ(rig.session.streams[0]->control->settings.max_short, 480);
    EXPECT_EQ(rig.session.streams[1]->control->settings.bitrate_kbps, 9000u);
    EXPECT_EQ(input->releases, 1);

    // Swapped displays restart both; a dropped view stops its stream.
    EXPECT_TRUE(show({{1, 0}, {0, 0}}));
    EXPECT_EQ(rig.pipelines.take(), (std::vector<PipelineEvent>{{stop, 0, 0}, {start, 0, 1}, {stop, 1, 0}, {start, 1, 0}}));
    EXPECT_TRUE(show({{1, 0}}));
    EXPECT_EQ(rig.pipelines.take(), (std::vector<PipelineEvent>{{stop, 1, 0}}));
    EXPECT_FALSE(rig.session.streams[1]);
    EXPECT_EQ(input->releases, 3);
}

TEST_F(ShowFixture, AViewOnlyStreamDrawsTheCursor) {
    SessionRig viewer(true);
    viewer.session.displays = rig.session.displays;
    ASSERT_TRUE(viewer.run(show_displays(viewer.session, {{2, 0}})));
    ASSERT_EQ(viewer.pipelines.starts.size(), 1u);
    EXPECT_TRUE(viewer.pipelines.starts[0].settings.draw_cursor);
    EXPECT_EQ(viewer.pipelines.starts[0].target.display, 2);
}

// A display change as the controller and the pipelines see it.
struct ChangeRow {
    const char* what;
    std::vector<DisplayOutput> before;
    std::vector<StreamView> views;
    std::vector<DisplayOutput> after;
    std::optional<std::string> excluded;
    std::vector<StreamView> shown;
    std::vector<PipelineEvent> pipelines;
};

TEST(HandleDisplaysChanged, ViewsFollowTheirDisplaysByName) {
    const auto A = output("A", 0, 0, true), B = output("B", 1920, 0), C = output("C", 3840, 0);
    const std::vector<ChangeRow> rows{
        {"display 1 unplugged", {A, B}, {{0, 0}, {1, 0}}, {A}, std::nullopt, {{0, 0}}, {{stop, 1, 0}}},
        {"re-ordered: only moved streams restart",
         {A, B, C},
         {{0, 0}, {1, 720}, {2, 0}},
         {A, C, B},
         std::nullopt,
         {{0, 0}, {2, 720}, {1, 0}},
         {{stop, 1, 0}, {start, 1, 2}, {stop, 2, 0}, {start, 2, 1}}},
        {"every viewed display gone: the first one not excluded",
         {A, B},
         {{0, 0}},
         {output("X", 0, 0, true), C},
         "X",
         {{1, 0}},
         {{stop, 0, 0}, {start, 0, 1}}},
        {"a view of the excluded display is dropped", {A, B}, {{0, 0}, {1, 0}}, {A, B, C}, "B", {{0, 0}}, {{stop, 1, 0}}},
    };
    for (const ChangeRow& row : rows) {
        SessionRig rig;
        rig.session.displays = infos(row.before);
        ASSERT_TRUE(rig.run(show_displays(rig.session, row.views))) << row.what;
        rig.pipelines.take();
        rig.drain();
        rig.displays->set(row.after);
        rig.manager.names.excluded = row.excluded;

        ASSERT_TRUE(rig.run(handle_displays_changed(rig.session))) << row.what;
        EXPECT_EQ(rig.session.views, row.shown) << row.what;
        EXPECT_EQ(rig.pipelines.take(), row.pipelines) << row.what;
        hm::Displays displays{infos(row.after), row.shown.front().display, {}};
        for (const auto& v : row.shown) displays.shown.push_back(v.display);
        EXPECT_EQ(rig.drain(), (std::vector<proto::HostMsg>{displays, hm::Extension{}})) << row.what;
    }
}

TEST(HandleDisplaysChanged, NothingHappensWhileTheDisplaysStayTheSame) {
    SessionRig rig;
    const std::vector<DisplayOutput> same{output("A", 0, 0, true), output("B", 1920, 0)};
    rig.session.displays = infos(same);
    ASSERT_TRUE(rig.run(show_displays(rig.session, {{1, 0}})));
    rig.pipelines.take();
    rig.displays->set(same);
    ASSERT_TRUE(rig.run(handle_displays_changed(rig.session)));
    EXPECT_TRUE(rig.pipelines.take().empty());
    EXPECT_TRUE(rig.drain().empty());
}

TEST(HandleDisplaysChanged, AnExtendedDisplayIsShownAloneAndTheTopologyComesBack) {
    SessionRig rig;
    const auto A = output("A", 0, 0, true), B = output("B", 1920, 0), V = output("VIRT", 0, 0);
    rig.session.displays = infos({A, B});
    ASSERT_TRUE(rig.run(show_displays(rig.session, {{1, 720}, {0, 0}})));
    rig.pipelines.take();
    rig.manager.names.virtual_display = "VIRT";
    rig.manager.extension = proto::ExtensionStateValue::on;

    rig.displays->set({A, B, V});
    ASSERT_TRUE(rig.run(handle_displays_changed(rig.session)));
    EXPECT_EQ(rig.session.views, (std::vector<StreamView>{{2, 0}}));
    EXPECT_EQ(rig.manager.asked, std::vector<bool>{true});
    ASSERT_TRUE(rig.session.remembered);
    EXPECT_TRUE(rig.pipelines.starts.back().settings.draw_cursor);
    EXPECT_EQ(rig.drain(), (std::vector<proto::HostMsg>{hm::Displays{infos({A, B, V}), 2, {2}},
                                                         hm::Extension{proto::ExtensionStateValue::on}}));
    // Asked again with the same picture: nothing to do.
    ASSERT_TRUE(rig.run(handle_displays_changed(rig.session)));
    EXPECT_TRUE(rig.drain().empty());

    // The extension ends, and display B moved to the front meanwhile.
    rig.manager.extension = proto::ExtensionStateValue::off;
    rig.displays->set({output("B", 0, 0, true), output("A", 1920, 0)});
    rig.pipelines.take();
    ASSERT_TRUE(rig.run(handle_displays_changed(rig.session)));
    EXPECT_EQ(rig.session.views, (std::vector<StreamView>{{0, 720}, {1, 0}}));
    EXPECT_FALSE(rig.session.remembered);
    EXPECT_EQ(rig.pipelines.take(), (std::vector<PipelineEvent>{{stop, 0, 0}, {start, 0, 0}, {start, 1, 1}}));
    EXPECT_FALSE(rig.pipelines.starts.back().settings.draw_cursor);
    EXPECT_EQ(rig.drain().back(), proto::HostMsg(hm::Extension{proto::ExtensionStateValue::off}));
}

TEST(HandleDisplaysChanged, ARefusedMessageIsTheError) {
    SessionRig rig;
    rig.session.displays = infos({output("A", 0, 0, true)});
    rig.displays->set({output("A", 0, 0, true), output("B", 1920, 0)});
    rig.fill_queue();
    EXPECT_FALSE(rig.run(handle_displays_changed(rig.session)));
}

TEST(DisplaysOfViews, ThePlaceholderOnlyWhenNoViewNamesADisplay) {
    const auto displays = infos({output("A", 0, 0, true), output("B", 1920, 0)});
    EXPECT_EQ(displays_of_views(std::vector<StreamView>{{1, 0}, {5, 0}, {0, 0}}, displays),
              (std::vector<proto::DisplayInfo>{displays[1], displays[0]}));
    const proto::DisplayInfo placeholder{0, "", 0, 0, 1, 1, true};
    EXPECT_EQ(displays_of_views(std::vector<StreamView>{{5, 0}}, displays), std::vector{placeholder});
    EXPECT_EQ(displays_of_views({}, displays), std::vector{placeholder});
}

}  // namespace
}  // namespace tovrick::host
