// The encoder thread on a posted display: packets on the frame channel, side messages
// on the send queue, repeats, key requests, the send window, settings changes, stopping
// and the encoder choice with its fallbacks.

#include <gtest/gtest.h>

#include <future>

#include "base/trace_capture.hpp"
#include "host/pipeline/output_size.hpp"
#include "link/media/media_header.hpp"
#include "pipeline_rig.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using testing::PipelineRig;
using testing::quality;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool is_key(const link::Bytes& frame) { return frame[5] == 1; }

template <class T>
std::vector<T> messages_of(PipelineRig& rig) {
    std::vector<T> out;
    for (const auto& m : rig.messages_now())
        if (const auto* v = std::get_if<T>(&m)) out.push_back(*v);
    return out;
}

TEST(OutputSize, Table) {
    struct Case {
        std::uint32_t w, h;
        std::uint16_t max_short;
        OutputSize out;
    };
    const Case cases[] = {
        {5120, 1440, 0, {3840, 1080}}, {2560, 1440, 720, {1280, 720}}, {1080, 1920, 0, {1080, 1920}},
        {100, 50, 0, {100, 64}},       {1365, 768, 0, {1364, 768}},    {1920, 1080, 1080, {1920, 1080}},
        {7680, 4320, 0, {3840, 2160}}, {3000, 3000, 0, {2160, 2160}},  {1921, 1081, 0, {1920, 1080}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoder_output_size(c.w, c.h, c.max_short), c.out) << c.w << "x" << c.h << " max " << c.max_short;
}

TEST(Pipeline, KeyThenReferencingFramesWithExactHeaders) {
    PipelineRig rig;
    rig.start(quality());
    rig.display->post(64, 64, 10);
    ASSERT_TRUE(rig.wait_packets(1));
    rig.display->post(64, 64, 20);
    ASSERT_TRUE(rig.wait_packets(2));
    const auto packets = rig.packets_now();

    const auto first = testing::header_of(packets[0]);
    ASSERT_EQ(first.size(), 24u);
    EXPECT_EQ(le32(packets[0], 0), packets[0].size() - 4);
    EXPECT_EQ(first[0], 1);   // video
    EXPECT_EQ(first[1], 1);   // key
    EXPECT_EQ(first[2], 0);   // H.264
    EXPECT_EQ(le32(first, 4), 1u);
    EXPECT_EQ(first[8] | first[9] << 8, 64);
    EXPECT_EQ(first[10] | first[11] << 8, 64);
    EXPECT_EQ(first[12], 2);  // stream
    EXPECT_EQ((std::array{first[13], first[14], first[15]}), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(packets[0].size(), 4 + 24 + 600u);

    const auto second = testing::header_of(packets[1]);
    ASSERT_EQ(second.size(), 30u);
    EXPECT_EQ(second[1], 0);
    EXPECT_EQ(le32(second, 4), 2u);
    EXPECT_EQ(second[24], 1);  // the reference extension
    EXPECT_EQ(second[25], 4);
    EXPECT_EQ(le32(second, 26), 1u);
    EXPECT_GE(link::media_capture_us(std::span(packets[1]).subspan(4)),
              link::media_capture_us(std::span(packets[0]).subspan(4)));

    // The encoder was described once, with the stream number.
    const auto encoders = messages_of<proto::host_msg::Encoder>(rig);
    ASSERT_EQ(encoders.size(), 1u);
    EXPECT_EQ(encoders[0].info, (proto::EncoderInfo{proto::Codec(proto::CodecValue::H264), "Fake hardware", true, 64, 64, 2}));
    EXPECT_EQ(rig.handle.control->last_keyframe.load(), 1u);
}

TEST(Pipeline, StillPictureRepeatsAtMostEightTimes) {
    PipelineRig rig;
    rig.start(quality(60));
    rig.display->post(64, 64, 10);
    ASSERT_TRUE(rig.wait_packets(9));
    std::this_thread::sleep_for(400ms);  // time for a tenth, which must not come
    const auto packets = rig.packets_now();
    ASSERT_EQ(packets.size(), 9u);
    for (std::size_t i = 1; i < packets.size(); ++i) EXPECT_FALSE(is_key(packets[i])) << i;

    // A key request on the still picture encodes it again as a key frame.
    rig.handle.control->keyframe_requested.store(true);
    ASSERT_TRUE(rig.wait_packets(10));
    EXPECT_TRUE(is_key(rig.packets_now()[9]));
}

TEST(Pipeline, ControllerLossBringsAKeyFrameOnAStillPicture) {
    PipelineRig rig;
    rig.start(quality(30));
    rig.display->post(64, 64, 10);
    ASSERT_TRUE(rig.wait_packets(9));  // the frame and its repeats
    rig.flow->on_ack_timing(9, 1000);
    // A loss that needs a key frame is confirmed by a second report 50 ms later.
    EXPECT_FALSE(rig.flow->on_frame_lost(9));
    std::this_thread::sleep_for(60ms);
    ASSERT_TRUE(rig.flow->on_frame_lost(9));
    ASSERT_TRUE(rig.wait_packets(10));
    EXPECT_TRUE(is_key(rig.packets_now()[9]));
    EXPECT_FALSE(rig.flow->recovery_pending());
}

TEST(Pipeline, CaptureFailureAndRecoveryNotices) {
    PipelineRig rig;
    rig.start(quality());
    rig.display->post(64, 64, 10);
    ASSERT_TRUE(rig.wait_packets(1));
    CaptureHandle joined = rig.registry.spawn_capture_thread({0}, 30, false);
    {
        FrameSlot& slot = *joined.slot();
        const std::lock_guard lock(slot.mutex);
        slot.state.last_error = "the display went away";
        ++slot.condition;
        slot.published.notify_all();
    }
    const auto failed = [](const proto::HostMsg& m) {
        const auto* n = std::get_if<proto::host_msg::Notice>(&m);
        return n && n->notice == proto::Notice(proto::notice::CaptureFailed{"the display went away"});
    };
    ASSERT_TRUE(rig.wait_message(failed));
    rig.display->post(64, 64, 20);
    ASSERT_TRUE(rig.wait_message([](const proto::HostMsg& m) {
        const auto* n = std::get_if<proto::host_msg::Notice>(&m);
        return n && n->notice == proto::Notice(proto::notice::CaptureRecovered{});
    }));
    // The same error text is reported once.
    const auto messages = rig.messages_now();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), failed), 1);
}

TEST(Pipeline, SmallRepeatEndsTheRepeats) {
    PipelineRig rig;
    rig.hardware->answer = [](bool key) -> EncodeResult {
        return std::optional<EncodedFrame>{EncodedFrame{link::Bytes(key ? 2000 : 511, 1), key, std::nullopt}};
    };
    rig.start(quality(60));
    rig.display->post(64, 64, 10);
    ASSERT_TRUE(rig.wait_packets(2));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(rig.packets_now().size(), 2u);
}

TEST(Pipeline, OversizedFrameEndsTheStreamWithANotice) {
    trace::Capture logs;
    PipelineRig rig;
    rig.hardware->answer = [](bool key) -> EncodeResult {
        return std::optional<EncodedFrame>{EncodedFrame{link::Bytes(33'554'409, 1), key, std::nullopt}};
    };
    rig.start(quality());
    rig.display->post(64, 64, 10);
    ASSERT_TRUE(rig.wait_message([](const proto::HostMsg& m) {
        const auto* n = std::get_if<proto::host_msg::Notice>(&m);
        return n && n->notice == proto::Notice(proto::notice::CaptureFailed{"encoded frame exceeds the video budget"});
    }));
    rig.stop();
    EXPECT_TRUE(rig.packets_now().empty());
    EXPECT_EQ(logs.with_message("encoding pipeline stopped").size(), 1u);
    EXPECT_EQ(rig.flow->snapshot().frame_counter, 0u);
}

TEST(Pipeline, WaitsWithThirtyTwoInFlightAndStopEndsTheWait) {
    PipelineRig rig;
    rig.start(quality(120));
    for (int i = 0; i < 40; ++i) rig.display->post(64, 64, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(rig.wait_packets(32));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.packets_now().size(), 32u);
    EXPECT_TRUE(rig.flow->snapshot().window_exceeded);

    rig.flow->on_ack_timing(1, 1000);
    ASSERT_TRUE(rig.wait_packets(33));

    // The thread waits for room again; stopping ends that wait.
    ASSERT_TRUE(std::async(std::launch::async, [&] { rig.stop(); }).wait_for(10s) == std::future_status::ready);
    EXPECT_EQ(rig.packets_now().size(), 33u);
}

TEST(Pipeline, QuickSettingsChangesEndWithTheLast) {
    PipelineRig rig;
    rig.start(quality(30, 4000));
    rig.display->post(64, 64, 10);
    ASSERT_TRUE(rig.wait_packets(1));
    update_pipeline_settings(*rig.handle.control, quality(30, 1000));
    update_pipeline_settings(*rig.handle.control, quality(30, 2500));
    EXPECT_EQ(rig.handle.control->settings_generation.load(), 2u);
    // The thread takes the change up at its next pass, within its 40 ms wait.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (rig.flow->snapshot().max_kbps != 2500 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(rig.flow->snapshot().max_kbps, 2500u);
    rig.display->post(64, 64, 20);
    ASSERT_TRUE(rig.wait_packets(2));
    EXPECT_EQ(rig.flow->rate_for_encoder(), 2500u);
}

TEST(Pipeline, OutputSizeAndCodecChoice) {
    PipelineRig rig;
    rig.hardware->codecs = {proto::Codec(proto::CodecValue::H264)};
    rig.hardware->open_fails = true;
    auto q = quality();
    q.codec = proto::Codec(proto::CodecValue::H265);
    trace::Capture logs;
    rig.start(q);
    rig.display->post(4000, 100, 10);
    ASSERT_TRUE(rig.wait_packets(1));
    {
        const std::lock_guard lock(rig.hardware->mutex);
        // HEVC is not offered, so the only hardware try is H.264, at the output size.
        ASSERT_EQ(rig.hardware->requests.size(), 1u);
        EXPECT_EQ(rig.hardware->requests[0].codec, proto::Codec(proto::CodecValue::H264));
        EXPECT_EQ(rig.hardware->requests[0].width, 3840u);
        EXPECT_EQ(rig.hardware->requests[0].height, 96u);
    }
    EXPECT_EQ(logs.with_message("hardware encoder unavailable: the fake has no encoder").size(), 1u);
    EXPECT_EQ(rig.software_created.load(), 1);
    const auto packets = rig.packets_now();
    const auto header = testing::header_of(packets[0]);
    EXPECT_EQ(header[8] | header[9] << 8, 3840);
    EXPECT_EQ(header[10] | header[11] << 8, 96);
}

TEST(Pipeline, OfferedCodecIsTriedBeforeH264) {
    PipelineRig rig;
    rig.hardware->codecs = {proto::Codec(proto::CodecValue::H264), proto::Codec(proto::CodecValue::H265)};
    rig.hardware->open_fails = true;
    auto q = quality();
    q.codec = proto::Codec(proto::CodecValue::H265);
    rig.start(q);
    rig.display->post(64, 64, 10);
    ASSERT_TRUE(rig.wait_packets(1));
    const std::lock_guard lock(rig.hardware->mutex);
    ASSERT_EQ(rig.hardware->requests.size(), 2u);
    EXPECT_EQ(rig.hardware->requests[0].codec, proto::Codec(proto::CodecValue::H265));
    EXPECT_EQ(rig.hardware->requests[1].codec, proto::Codec(proto::CodecValue::H264));
}

TEST(Pipeline, ThreeHardwareEncodeFailuresLeaveOnlySoftware) {
    PipelineRig rig;
    rig.hardware->answer = [](bool) -> EncodeResult { return fail("the fake failed"); };
    rig.start(quality(60));
    for (int i = 0; i < 6; ++i) rig.display->post(64, 64, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(rig.wait_packets(1));
    {
        const std::lock_guard lock(rig.hardware->mutex);
        EXPECT_EQ(rig.hardware->requests.size(), 3u);
    }
    EXPECT_EQ(rig.software_created.load(), 1);
    EXPECT_TRUE(is_key(rig.packets_now()[0]));  // the new encoder starts with a key frame
}

TEST(Pipeline, SoftwareIsOpenH264OnThisSystem) {
    PipelineRig rig;
    rig.hardware = std::make_shared<testing::FakeHardware>();
    rig.hardware->open_fails = true;
    rig.use_openh264 = true;
    rig.start(quality());
    rig.display->post(128, 96, 80);
    ASSERT_TRUE(rig.wait_packets(1));
    const auto encoders = messages_of<proto::host_msg::Encoder>(rig);
    ASSERT_EQ(encoders.size(), 1u);
    EXPECT_EQ(encoders[0].info.name, "OpenH264");
    EXPECT_FALSE(encoders[0].info.hardware);
    EXPECT_TRUE(is_key(rig.packets_now()[0]));
}

TEST(Pipeline, StopOnAFinishedThreadJoinsAtOnce) {
    PipelineRig rig;
    rig.start(quality());
    link::drain_session_queue(*rig.queue, link::FrameClass::Control);  // the thread ends at the Encoder message
    rig.display->post(64, 64, 10);
    rig.stop();
    EXPECT_FALSE(rig.handle.control);
    EXPECT_TRUE(rig.packets_now().empty());
}

TEST(Pipeline, DroppingARunningHandleStopsItsThread) {
    PipelineRig rig;
    rig.start(quality(120));
    for (int i = 0; i < 40; ++i) rig.display->post(64, 64, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(rig.wait_packets(32));  // the thread now waits for room in the window

    // As when a session is torn down without stopping its streams.
    auto drop = [&] { PipelineHandle dropped = std::move(rig.handle); };
    ASSERT_TRUE(std::async(std::launch::async, drop).wait_for(10s) == std::future_status::ready);
}

TEST(SendHostNotice, ClosedQueueReturnsAfterTheFirstTry) {
    boost::asio::io_context io;
    auto queue = std::make_shared<link::SessionQueue>(io.get_executor());
    link::SessionQueueHandle handle(queue);
    link::release_session_queue(*queue);
    link::drain_session_queue(*queue, link::FrameClass::Control);
    PipelineControl control(std::make_shared<link::FlowState>(), std::make_shared<CursorState>(), {});
    SteadyCaptureClock clock;
    EXPECT_FALSE(send_host_notice(handle, control, clock, proto::Notice(proto::notice::CaptureRecovered{})));
}

TEST(CloseEncoder, SlowDropWarnsOnce) {
    struct Slow : testing::FakeEncoder {
        Slow() : FakeEncoder(64, 64) {}
        ~Slow() override { std::this_thread::sleep_for(600ms); }
    };
    trace::Capture logs;
    EncoderSlot slot;
    slot.encoder = std::make_unique<Slow>();
    close_encoder(slot);
    EXPECT_FALSE(slot.encoder);
    const auto warnings = logs.with_message("closing the encoder took long");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_GE(std::stoi(*warnings[0].field("took_ms")), 600);
    close_encoder(slot);  // empty: nothing to do
    EXPECT_EQ(logs.with_message("closing the encoder took long").size(), 1u);
}

}  // namespace
}  // namespace tovrick::host
