#include "base/unbounded_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// A readiness wait takes nothing: when it loses a race against another source, the item
// it was woken for is still there for the consumer.
TEST(UnboundedQueue, ReadinessRacedAndLostKeepsTheItem) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::io_context io;
    UnboundedQueue<int> queue(io.get_executor());
    boost::asio::steady_timer timer(io);
    constexpr int kRounds = 20;
    std::vector<int> taken;
    std::size_t timer_wins = 0;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            for (int round = 0; round < kRounds; ++round) {
                timer.expires_at(boost::asio::steady_timer::time_point::max());
                auto first = co_await (queue.ready() ||
                                       timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
                if (first.index() == 1) ++timer_wins;
                while (auto item = queue.try_receive()) taken.push_back(*item);
            }
        },
        boost::asio::detached);
    for (int round = 0; round < kRounds; ++round) {
        io.poll();
        // Both sources fire before the waiting task runs again; either may win.
        if (round % 2 == 0) {
            queue.try_push(round);
            timer.cancel();
        } else {
            timer.cancel();
            queue.try_push(round);
        }
        io.poll();
        io.poll();
    }
    std::vector<int> all(kRounds);
    for (int i = 0; i < kRounds; ++i) all[i] = i;
    EXPECT_EQ(taken, all);
    EXPECT_GT(timer_wins, 0u);
}

}  // namespace
}  // namespace tovrick
