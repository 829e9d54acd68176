#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "host/pipeline/pipeline_probes.hpp"
#include "pipeline_rig.hpp"

namespace tovrick::host {
namespace {

struct HiddenEncoders final : HardwareEncoders {
    std::vector<proto::Codec> available_codecs() override { return {proto::Codec(proto::CodecValue::H264)}; }
    bool windows_to_go_check() override { return true; }
    Result<std::unique_ptr<VideoEncoder>> open(const HardwareEncoderRequest&) override { return fail("hidden"); }
};

template <class T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return result.get();
}

TEST(Probes, CodecsAndDisplaysOnBlockingTasks) {
    boost::asio::thread_pool blocking(1);
    const auto none = system_hardware_encoders();
    const auto hidden_encoders = std::make_shared<HiddenEncoders>();
    const auto codecs = run(probe_codecs(blocking, none));
    ASSERT_TRUE(codecs);
    EXPECT_EQ(*codecs, (std::vector<proto::Codec>{proto::Codec(proto::CodecValue::H264)}));

    auto display = std::make_shared<testing::PostedDisplay>();
    const auto plain = run(enumerate_displays_task(blocking, display, none));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->displays.size(), 1u);
    EXPECT_EQ(plain->displays[0].width, 1920u);
    EXPECT_EQ(plain->codecs, *codecs);
    EXPECT_FALSE(plain->notice);

    const auto hidden = run(enumerate_displays_task(blocking, display, hidden_encoders));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->notice, proto::Notice(proto::notice::WindowsToGo{}));
}

}  // namespace
}  // namespace tovrick::host
