// An application session on a real X server through a real relay: the controller gets
// the list of windows, picks one, receives its video (which ffmpeg decodes to the
// window's contents), and follows it being minimised and destroyed.
#include <algorithm>

#include "relay_host_rig.hpp"
#include "../capture/xvfb_server.hpp"
#include "../encoder/ffmpeg_tools.hpp"

// Last: Xlib's macros would rename our types.
#include "../capture/test_windows.hpp"

namespace tovrick::host {
namespace {

using namespace testing;
namespace hm = proto::host_msg;
namespace cm = proto::controller_msg;
using V = proto::ApplicationsStateValue;

const proto::AppWindow* titled(const hm::Applications& list, std::string_view title) {
    const auto found = std::ranges::find_if(list.windows, [&](const proto::AppWindow& w) { return w.title == title; });
    return found == list.windows.end() ? nullptr : &*found;
}

TEST(XvfbRelayApplication, AControllerPicksAWindowSeesItAndFollowsItToItsEnd) {
    XvfbServer xvfb("640x480x24");
    ASSERT_TRUE(xvfb.ready());
    TestWindows windows(xvfb.name());
    ASSERT_TRUE(windows.ok());
    const Window canvas =
        windows.create({.net_wm_name = "Canvas", .pid = 4242, .rgb = 0x000000, .x = 100, .y = 80, .width = 320, .height = 240});
    windows.create({.net_wm_name = "Notes", .pid = 4243, .x = 0, .y = 400, .width = 120, .height = 60});
    windows.fill(canvas, 0, 0, 160, 240, 0xff0000);
    windows.fill(canvas, 160, 0, 160, 240, 0x0000ff);

    RelayHost rig(xvfb.name(), true);
    std::optional<hm::Hello> hello;
    hm::Applications offered, shared, minimised, closed;
    Picture first;

    rig.world.run(
        [&]() -> awaitable<void> {
            const std::unique_ptr<ControllerEnd> controller = co_await rig.connect(proto::SessionMode::ApplicationOnly);
            MergedLane& control = controller->control();
            hello = std::get<hm::Hello>(controller->greeted.first);

            const proto::ControllerMsg list{cm::Application{std::nullopt}};
            co_await controller->sender.send(list);
            offered = co_await next_host_msg<hm::Applications>(control);
            const proto::AppWindow* chosen = titled(offered, "Canvas");
            require(chosen != nullptr, "the canvas isn't offered");

            const proto::ControllerMsg pick{cm::Application{chosen->id}};
            co_await controller->sender.send(pick);
            shared = co_await next_host_msg<hm::Applications>(control);
            first = co_await controller->video.next_picture();

            windows.minimise(canvas);
            minimised = co_await next_host_msg<hm::Applications>(control);
            windows.destroy(canvas);
            closed = co_await next_host_msg<hm::Applications>(control);

            rig.kick_all();
            (void)co_await next_host_msg<hm::Bye>(control);
            const bool written = co_await wait_until([&] { return rig.audit.size() > 0; }, kNoHang);
            require(written, "no audit line");
        },
        60s);

    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(offered.state, proto::ApplicationsState(V::choose));
    ASSERT_NE(titled(offered, "Notes"), nullptr);
    const proto::AppWindow* canvas_offer = titled(offered, "Canvas");
    ASSERT_NE(canvas_offer, nullptr);
    EXPECT_EQ(canvas_offer->width, 320u);
    EXPECT_EQ(canvas_offer->height, 240u);

    // Without a window manager nothing is in front: the window is shared in the background.
    EXPECT_EQ(shared.state, proto::ApplicationsState(V::inactive));
    ASSERT_EQ(shared.windows.size(), 1u);
    EXPECT_EQ(shared.windows[0], *canvas_offer);
    EXPECT_NE(shared.first_seq, 0u);

    EXPECT_EQ(minimised.state, proto::ApplicationsState(V::minimized));
    EXPECT_EQ(minimised.first_seq, shared.first_seq);
    // Back to a fresh list, without the destroyed window.
    EXPECT_EQ(closed.state, proto::ApplicationsState(V::closed));
    EXPECT_EQ(closed.first_seq, 0u);
    EXPECT_EQ(titled(closed, "Canvas"), nullptr);
    const proto::AppWindow* notes = titled(closed, "Notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_GT(notes->id, canvas_offer->id);

    ASSERT_EQ(first.width, 320);
    ASSERT_EQ(first.height, 240);
    const H264File file("xvfb_relay_application_test");
    file.write(first.payload);
    const std::string rgb = file.first_picture_rgb();
    ASSERT_EQ(rgb.size(), 320u * 240 * 3);
    const auto at = [&](int x, int y, int c) { return static_cast<unsigned char>(rgb[(y * 320 + x) * 3 + c]); };
    for (const int y : {20, 120, 220}) {
        EXPECT_GT(at(60, y, 0), 220) << y;   // red
        EXPECT_LT(at(60, y, 2), 40) << y;
        EXPECT_GT(at(260, y, 2), 220) << y;  // blue
        EXPECT_LT(at(260, y, 0), 40) << y;
    }
}

}  // namespace
}  // namespace tovrick::host
