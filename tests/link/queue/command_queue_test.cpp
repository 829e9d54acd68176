#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/trace_capture.hpp"
#include "link/queue/command_queue.hpp"

namespace tovrick::link::test {
namespace {

LaneCommand command(std::size_t n, bool input, std::uint8_t tag = 0, bool bulk = false) {
    proto::Bytes frame(n, 0);
    frame[4] = tag;
    return {std::move(frame), input, bulk};
}

struct CommandQueueTest : ::testing::Test {
    boost::asio::io_context io;
    CommandQueue queue{io.get_executor()};

    std::size_t queued() {
        return queue.core().with_lock([](auto& s) { return s.ordered.size(); });
    }

    std::vector<std::uint8_t> take_all() {
        std::vector<std::uint8_t> tags;
        bool ended = false;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                while (auto frame = co_await queue.take()) tags.push_back((**frame)[4]);
                ended = true;
            },
            boost::asio::detached);
        io.poll();
        close_session_queue(queue);
        io.restart();
        io.poll();
        EXPECT_TRUE(ended);
        return tags;
    }
};

TEST_F(CommandQueueTest, FramesOverTheControlLaneBudgetOrOfTheBulkClassAreRefused) {
    EXPECT_TRUE(push_framed_command(queue, command(65516, false, 1)));
    for (auto refused : {command(65517, false), command(16, false, 0, true)}) {
        const auto outcome = push_framed_command(queue, std::move(refused));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text(), "controller message exceeds its lane budget");
    }
    EXPECT_EQ(take_all(), (std::vector<std::uint8_t>{1}));
}

TEST_F(CommandQueueTest, OverflowFirstDropsQueuedInputThenClosesTheQueue) {
    trace::Capture capture;
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(push_framed_command(queue, command(16, i % 2 == 0, 1)));
    EXPECT_TRUE(capture.with_message("controller command queue full, dropped the queued input").empty());
    ASSERT_TRUE(push_framed_command(queue, command(16, false, 2)));
    const auto warned = capture.with_message("controller command queue full, dropped the queued input");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(*warned[0].field("dropped"), "64");
    EXPECT_EQ(queued(), 65u);

    for (int i = 0; i < 63; ++i) ASSERT_TRUE(push_framed_command(queue, command(16, false, 3)));
    const auto overflow = push_framed_command(queue, command(16, false, 4));
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().text(), "controller command queue overflow");
    EXPECT_EQ(queued(), 0u);
    const auto after = push_framed_command(queue, command(16, true));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), "the session's send queue is closed");
    EXPECT_TRUE(take_all().empty());
}

TEST_F(CommandQueueTest, ByteBudgetOfTwoMebibytesCountsTheQueuedFrames) {
    // 32 frames of 65516 bytes leave no room for a 33rd below 2 MiB.
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(push_framed_command(queue, command(65516, i == 0, 5)));
    ASSERT_TRUE(push_framed_command(queue, command(65516, false, 6)));  // the one input frame goes
    EXPECT_EQ(queued(), 32u);
    const auto overflow = push_framed_command(queue, command(65516, false, 7));
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().text(), "controller command queue overflow");
}

}  // namespace
}  // namespace tovrick::link::test
