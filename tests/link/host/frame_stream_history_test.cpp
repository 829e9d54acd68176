#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "link/host/session/frame_stream_history.hpp"

namespace tovrick::link {
namespace {

// What became of each frame's stream: reset with a code, or let go (destroyed).
struct StreamFates {
    std::map<std::uint32_t, std::uint32_t> resets;
    std::vector<std::uint32_t> released;
};

class RecordingStream final : public LaneSendStream {
public:
    RecordingStream(std::uint32_t frame, std::shared_ptr<StreamFates> fates) : frame_(frame), fates_(std::move(fates)) {}
    ~RecordingStream() override { fates_->released.push_back(frame_); }
    Result<void> set_priority(std::int32_t) override { return {}; }
    boost::asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t>) override { co_return Result<void>{}; }
    void finish() override {}
    void reset(std::uint32_t code) override { fates_->resets[frame_] = code; }

private:
    std::uint32_t frame_;
    std::shared_ptr<StreamFates> fates_;
};

struct Fixture {
    std::shared_ptr<StreamFates> fates = std::make_shared<StreamFates>();
    FrameStreamHistory history;
    void track(std::uint32_t frame) { history.track_frame_stream(frame, std::make_unique<RecordingStream>(frame, fates)); }
};

TEST(FrameAfter, ComparesByWrappingDifference) {
    EXPECT_TRUE(frame_after(11, 10));
    EXPECT_FALSE(frame_after(10, 10));
    EXPECT_FALSE(frame_after(9, 10));
    EXPECT_TRUE(frame_after(0, 0xffffffffu));
    EXPECT_FALSE(frame_after(0xffffffffu, 0));
}

TEST(FrameStreamHistory, The129thFrameEvictsTheOldestWithoutAReset) {
    Fixture f;
    for (std::uint32_t n = 0; n < 129; ++n) f.track(n);
    EXPECT_EQ(f.history.size(), 128u);
    EXPECT_EQ(f.fates->released, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(f.fates->resets.empty());
}

TEST(FrameStreamHistory, AcknowledgementReleasesAndLossAbandons) {
    Fixture f;
    for (std::uint32_t n : {10u, 11u, 12u}) f.track(n);
    EXPECT_EQ(f.history.release_through(11), 2u);
    EXPECT_EQ(f.fates->released, (std::vector<std::uint32_t>{10, 11}));
    EXPECT_TRUE(f.fates->resets.empty());

    Fixture g;
    for (std::uint32_t n : {10u, 11u, 12u}) g.track(n);
    EXPECT_EQ(g.history.abandon_frames_after(10), 2u);
    EXPECT_EQ(g.fates->resets, (std::map<std::uint32_t, std::uint32_t>{{11, 0}, {12, 0}}));
    EXPECT_EQ(g.history.size(), 1u);
    EXPECT_EQ(g.history.release_through(10), 1u);
}

TEST(FrameStreamHistory, ReleaseStopsAtTheFirstNewerFrameAcrossTheWrap) {
    Fixture f;
    for (std::uint32_t n : {0xfffffffeu, 0xffffffffu, 0u, 1u}) f.track(n);
    EXPECT_EQ(f.history.release_through(0), 3u);
    EXPECT_EQ(f.history.size(), 1u);
    // A stale acknowledgement releases nothing.
    EXPECT_EQ(f.history.release_through(0xfffffff0u), 0u);
    EXPECT_EQ(f.history.abandon_frames_after(0xffffffffu), 1u);
    EXPECT_EQ(f.fates->resets.count(1u), 1u);
}

}  // namespace
}  // namespace tovrick::link
