#include "base/unbounded_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace tovrick {
namespace {

TEST(UnboundedQueue, ConsumerGetsEveryItemOfEachProducerInOrderThenTheEnd) {
    boost::asio::io_context io;
    UnboundedQueue<std::pair<int, int>> queue(io.get_executor());
    constexpr int kProducers = 4, kItems = 5000;

    std::vector<std::vector<int>> seen(kProducers);
    bool ended = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            while (auto item = co_await queue.receive()) seen[item->first].push_back(item->second);
            ended = true;
        },
        boost::asio::detached);

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i) ASSERT_TRUE(queue.try_push(std::pair{p, i}));
        });
    std::thread runner([&] { io.run(); });
    for (auto& t : producers) t.join();
    queue.close();
    runner.join();

    EXPECT_TRUE(ended);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kItems));
        for (int i = 0; i < kItems; ++i) ASSERT_EQ(s[i], i);
    }
    auto late = std::pair{0, 0};
    EXPECT_FALSE(queue.try_push(late));
}

TEST(UnboundedQueue, APushWithinALimitIsRefusedWhileThatManyItemsWait) {
    boost::asio::io_context io;
    UnboundedQueue<int> queue(io.get_executor());
    EXPECT_TRUE(queue.try_push_within(2, 1));
    EXPECT_TRUE(queue.try_push_within(2, 2));
    EXPECT_FALSE(queue.try_push_within(2, 3));
    EXPECT_EQ(queue.try_receive(), 1);
    EXPECT_TRUE(queue.try_push_within(2, 4));
    queue.close();
    EXPECT_FALSE(queue.try_push_within(5, 5));
    EXPECT_EQ(queue.try_receive(), 2);
    EXPECT_EQ(queue.try_receive(), 4);
}

}  // namespace
}  // namespace tovrick
