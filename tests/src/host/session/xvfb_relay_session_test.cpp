// A whole desktop session on a real X server through a real relay: a controller made of
// the link library reaches the host's session driver, is greeted with the displays, gets
// video that ffmpeg decodes to the X screen, asks for a smaller picture and gets it, and
// is sent `Bye` when the local user ends the session.
#include "relay_host_rig.hpp"
#include "../capture/xvfb_server.hpp"
#include "../encoder/ffmpeg_tools.hpp"

// Last: Xlib's macros would rename our types.
#include "../pipeline/halves_painter.hpp"

namespace tovrick::host {
namespace {

using namespace testing;
namespace hm = proto::host_msg;

TEST(XvfbRelaySession, ADesktopControllerSeesTheScreenChangesItsSizeAndIsSentBye) {
    XvfbServer xvfb("640x480x24");
    ASSERT_TRUE(xvfb.ready());
    const HalvesPainter painter(xvfb.name(), 640, 480);
    ASSERT_TRUE(painter.ok());

    RelayHost rig(xvfb.name(), false);
    proto::Bytes first_stream;
    std::optional<hm::Hello> hello;
    std::optional<hm::Bye> bye;
    int smaller_width = 0;

    rig.world.run(
        [&]() -> awaitable<void> {
            const std::unique_ptr<ControllerEnd> controller = co_await rig.connect(proto::SessionMode::Desktop);
            MergedLane& control = controller->control();
            VideoReceiver& video = controller->video;
            ControlSender& sender = controller->sender;
            hello = std::get<hm::Hello>(controller->greeted.first);

            Picture first = co_await video.next_picture();
            require(first.width == 640 && first.height == 480, "the first picture isn't the screen's size");
            first_stream = first.payload;

            proto::QualitySettings smaller{.fps = 30, .bitrate_kbps = 4000, .codec = proto::Codec(proto::CodecValue::H264)};
            smaller.max_short = 240;
            const proto::ControllerMsg change{proto::controller_msg::Settings{smaller}};  // named for g++ 12
            co_await sender.send(change);
            while (smaller.max_short != 0) {
                const Picture p = co_await video.next_picture();
                if (p.height == 240) {
                    smaller_width = p.width;
                    smaller.max_short = 0;
                }
            }

            rig.kick_all();
            bye = co_await next_host_msg<hm::Bye>(control);
            const bool written = co_await wait_until([&] { return rig.audit.size() > 0; }, kNoHang);
            require(written, "no audit line");
        },
        60s);

    ASSERT_TRUE(hello.has_value());
    ASSERT_EQ(hello->hello.displays.size(), 1u);
    EXPECT_EQ(hello->hello.displays[0].width, 640);
    EXPECT_EQ(hello->hello.shown, (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(smaller_width, 320);
    ASSERT_TRUE(bye.has_value());
    EXPECT_EQ(bye->reason, proto::ByeReason(proto::ByeReasonValue::Kicked));
    ASSERT_EQ(rig.audit.size(), 1u);
    EXPECT_TRUE(rig.audit.lines[0].ends_with(R"("outcome":"ok"})"
                                         "\n"))
        << rig.audit.lines[0];

    const H264File file("xvfb_relay_session_test");
    file.write(first_stream);
    const std::string rgb = file.first_picture_rgb();
    ASSERT_EQ(rgb.size(), 640u * 480 * 3);
    const auto at = [&](int x, int y, int c) { return static_cast<unsigned char>(rgb[(y * 640 + x) * 3 + c]); };
    for (const int y : {20, 240, 460}) {
        EXPECT_GT(at(160, y, 0), 220) << y;  // red
        EXPECT_GT(at(480, y, 2), 220) << y;  // blue
    }
}

}  // namespace
}  // namespace tovrick::host
