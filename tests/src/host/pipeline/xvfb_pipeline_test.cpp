// A whole stream on a real X server: Xvfb's screen captured, encoded with OpenH264 and
// put on the frame channel; the packets' payloads decode with ffmpeg to that screen.

#include <gtest/gtest.h>

#include "../capture/xvfb_server.hpp"
#include "../encoder/ffmpeg_tools.hpp"
#include "host/capture/x11_display_source.hpp"
#include "pipeline_rig.hpp"

// Last: Xlib's macros would rename our types.
#include "halves_painter.hpp"

namespace tovrick::host {
namespace {

TEST(XvfbPipeline, CapturedScreenDecodesFromTheFrameChannel) {
    testing::XvfbServer xvfb("640x480x24");
    ASSERT_TRUE(xvfb.ready());
    const testing::HalvesPainter painter(xvfb.name(), 640, 480);
    ASSERT_TRUE(painter.ok());

    testing::PipelineRig rig(std::make_shared<X11Displays>(xvfb.name()));
    rig.hardware->open_fails = true;
    rig.use_openh264 = true;
    rig.start(testing::quality(30, 4000));
    ASSERT_TRUE(rig.wait_packets(1));
    rig.stop();

    std::vector<std::uint8_t> stream;
    for (const auto& packet : rig.packets_now()) {
        const auto header = testing::header_of(packet);
        EXPECT_EQ(header[8] | header[9] << 8, 640);
        EXPECT_EQ(header[10] | header[11] << 8, 480);
        stream.insert(stream.end(), packet.begin() + 4 + static_cast<std::ptrdiff_t>(header.size()), packet.end());
    }
    const testing::H264File file("xvfb_pipeline_test");
    file.write(stream);
    EXPECT_NE(file.stream_entries("width,height").find("width=640\nheight=480"), std::string::npos);
    const std::string rgb = file.first_picture_rgb();
    ASSERT_EQ(rgb.size(), 640u * 480 * 3);
    const auto at = [&](int x, int y, int c) { return static_cast<unsigned char>(rgb[(y * 640 + x) * 3 + c]); };
    for (const int y : {20, 240, 460}) {
        EXPECT_GT(at(160, y, 0), 220) << y;  // red
        EXPECT_LT(at(160, y, 2), 35) << y;
        EXPECT_GT(at(480, y, 2), 220) << y;  // blue
        EXPECT_LT(at(480, y, 0), 35) << y;
    }
}

}  // namespace
}  // namespace tovrick::host
