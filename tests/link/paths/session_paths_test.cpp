#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "link/paths/session_paths.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;

class NullConnection final : public PathConnection {
public:
    Result<void> send_datagram(SharedBytes) override { return {}; }
};

class RecordingStream final : public PathSendStream {
public:
    explicit RecordingStream(int fail_at = -1) : fail_at_(fail_at) {}
    asio::awaitable<Result<void>> write_chunks(std::span<const std::uint8_t> bytes) override {
        if (static_cast<int>(written->size()) == fail_at_) co_return fail("stream reset");
        written->emplace_back(bytes.begin(), bytes.end());
        co_return Result<void>{};
    }
    asio::awaitable<void> finish() override {
        *finished = true;
        co_return;
    }
    std::shared_ptr<std::vector<Bytes>> written = std::make_shared<std::vector<Bytes>>();
    std::shared_ptr<bool> finished = std::make_shared<bool>(false);

private:
    int fail_at_;
};

SharedBytes frame(std::uint8_t b) { return std::make_shared<const Bytes>(Bytes{4, 0, 0, 0, b}); }

struct PathsFixture : ::testing::Test {
    asio::io_context ctx;
    SessionPaths paths{std::make_shared<NullConnection>()};
    std::shared_ptr<PathConnection> direct = std::make_shared<NullConnection>();
};

TEST_F(PathsFixture, MediaWatchersWakeOnlyBetweenNoneAndSome) {
    auto& media = paths.media();
    EXPECT_FALSE(paths.set_media_path(true));  // no direct connection: stays on the relay
    EXPECT_EQ(media.version(), 0u);

    paths.set_direct_path(direct, std::nullopt);
    EXPECT_EQ(media.version(), 0u);  // media was on the relay already
    EXPECT_TRUE(paths.set_media_path(true));
    EXPECT_TRUE(paths.set_media_path(true));
    EXPECT_EQ(media.version(), 1u);
    EXPECT_EQ(media.get(), direct);

    const auto replacement = std::make_shared<NullConnection>();
    paths.set_direct_path(replacement, std::nullopt);
    EXPECT_EQ(media.version(), 2u);
    EXPECT_EQ(media.get(), nullptr);
    EXPECT_EQ(paths.current_direct_path(), replacement);
    EXPECT_FALSE(paths.set_media_path(false));
    EXPECT_EQ(media.version(), 2u);
}

TEST_F(PathsFixture, WatchersAreWokenWithTheNewValue) {
    std::vector<bool> seen;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            std::uint64_t version = paths.media().version();
            for (int i = 0; i < 2; ++i) {
                auto [value, now] = co_await paths.media().changed(version);
                seen.push_back(value != nullptr);
                version = now;
            }
        },
        asio::detached);
    ctx.poll();
    paths.set_direct_path(direct, std::nullopt);
    paths.set_media_path(true);
    ctx.poll();
    paths.set_direct_path(nullptr, std::nullopt);
    ctx.poll();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(PathsFixture, MirroredFramesAreWrittenThenTheStreamFinishes) {
    auto [sender, receiver] = make_frame_channel(ctx.get_executor());
    paths.mirror_frame(frame(0));  // no direct path yet: not offered
    paths.set_direct_path(direct, sender);
    sender = {};
    auto stream = std::make_unique<RecordingStream>();
    const auto written = stream->written;
    const auto finished = stream->finished;
    paths.mirror_frame(frame(1));
    paths.mirror_frame(frame(2));
    paths.set_direct_path(nullptr, std::nullopt);  // removed with two frames queued
    paths.mirror_frame(frame(3));
    asio::co_spawn(ctx, run_path(std::move(stream), std::move(receiver)), asio::detached);
    ctx.run();
    EXPECT_EQ(*written, (std::vector<Bytes>{*frame(1), *frame(2)}));
    EXPECT_TRUE(*finished);
}

TEST_F(PathsFixture, FullChannelDropsTheCopyAndAnEndedWriterStopsTheMirror) {
    auto [sender, receiver] = make_frame_channel(ctx.get_executor());
    paths.set_direct_path(direct, sender);
    for (int i = 0; i < 70; ++i) paths.mirror_frame(frame(static_cast<std::uint8_t>(i)));
    auto stream = std::make_unique<RecordingStream>(2);
    const auto written = stream->written;
    const auto finished = stream->finished;
    asio::co_spawn(ctx, run_path(std::move(stream), std::move(receiver)), asio::detached);
    ctx.run();
    EXPECT_EQ(written->size(), 2u);  // the third write failed: the writer ended
    EXPECT_FALSE(*finished);
    EXPECT_TRUE(paths.mirroring());
    paths.mirror_frame(frame(99));
    EXPECT_FALSE(paths.mirroring());
}

TEST_F(PathsFixture, ChannelHoldsSixtyFourFrames) {
    auto [sender, receiver] = make_frame_channel(ctx.get_executor());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(sender.try_send(frame(1)), FrameOffer::queued);
    EXPECT_EQ(sender.try_send(frame(1)), FrameOffer::full);
    { auto gone = std::move(receiver); }
    EXPECT_EQ(sender.try_send(frame(1)), FrameOffer::closed);
}

}  // namespace
}  // namespace tovrick::link
