#include "base/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace tovrick {
namespace {

using boost::asio::awaitable;

TEST(BoundedQueue, AWaitingProducerFromAnotherThreadDeliversEverythingInOrder) {
    boost::asio::io_context io;
    BoundedQueue<int> queue(io.get_executor(), 3);
    constexpr int kItems = 5000;
    std::vector<int> seen;
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            while (auto item = co_await queue.receive()) seen.push_back(*item);
        },
        boost::asio::detached);
    boost::asio::io_context producer_io;
    boost::asio::co_spawn(
        producer_io,
        [&]() -> awaitable<void> {
            for (int i = 0; i < kItems; ++i) EXPECT_TRUE(co_await queue.push(int{i}));
            queue.close();
        },
        boost::asio::detached);
    std::thread producer([&] { producer_io.run(); });
    io.run();
    producer.join();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[i], i);
}

// A cut stream keeps none of its unread items, however full it was.
TEST(BoundedQueue, EndWithDropsWhatIsQueuedAndEndsAfterTheLastItem) {
    boost::asio::io_context io;
    BoundedQueue<int> queue(io.get_executor(), 2);
    for (int v : {1, 2}) ASSERT_EQ(queue.try_push(v), QueueOffer::taken);
    EXPECT_TRUE(queue.end_with(9));
    int v = 3;
    EXPECT_EQ(queue.try_push(v), QueueOffer::closed);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.try_pop(), 9);
    EXPECT_TRUE(queue.ended());
}

TEST(BoundedQueue, OffersAndTheTwoWaysToEnd) {
    boost::asio::io_context io;
    BoundedQueue<int> queue(io.get_executor(), 2);
    int v = 1;
    EXPECT_EQ(queue.try_push(v), QueueOffer::taken);
    v = 2;
    EXPECT_EQ(queue.try_push(v), QueueOffer::taken);
    v = 3;
    EXPECT_EQ(queue.try_push(v), QueueOffer::full);
    EXPECT_EQ(v, 3);  // left untouched for a retry
    EXPECT_EQ(queue.size(), 2u);

    // Ended by the sender: what is queued still comes out, then the end.
    queue.close();
    EXPECT_EQ(queue.try_push(v), QueueOffer::closed);
    EXPECT_FALSE(queue.end_with(5));
    EXPECT_FALSE(queue.receiving_closed());
    EXPECT_FALSE(queue.ended());
    EXPECT_EQ(queue.try_pop(), 1);
    EXPECT_EQ(queue.try_pop(), 2);
    EXPECT_TRUE(queue.ended());

    // Closed by the receiver: what is queued is dropped.
    BoundedQueue<int> other(io.get_executor(), 2);
    v = 7;
    (void)other.try_push(v);
    other.close_receiving();
    EXPECT_TRUE(other.receiving_closed());
    EXPECT_TRUE(other.ended());
    EXPECT_EQ(other.try_pop(), std::nullopt);
}

// One task waiting on two queues with one doorbell wakes for whichever changes.
TEST(BoundedQueue, OneDoorbellWatchesSeveralQueues) {
    boost::asio::io_context io;
    BoundedQueue<int> a(io.get_executor(), 1), b(io.get_executor(), 1);
    auto bell = std::make_shared<Doorbell>(io.get_executor());
    a.watch_data(bell);
    b.watch_data(bell);
    std::vector<int> got;
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            while (got.size() < 2) {
                if (auto x = a.try_pop()) got.push_back(*x);
                else if (auto y = b.try_pop()) got.push_back(*y);
                else co_await bell->wait();
            }
        },
        boost::asio::detached);
    io.poll();
    int v = 20;
    (void)b.try_push(v);
    io.poll();
    v = 10;
    (void)a.try_push(v);
    io.poll();
    EXPECT_EQ(got, (std::vector<int>{20, 10}));
}

// Producers with bells of their own all get their place as the consumer makes room,
// and a close releases whoever still waits.
TEST(BoundedQueue, SeveralWaitingProducersEachGetRoomOrTheClose) {
    boost::asio::io_context io;
    BoundedQueue<int> queue(io.get_executor(), 1);
    int first = 0;
    (void)queue.try_push(first);
    std::vector<bool> results;
    std::vector<int> values{1, 2, 3};
    for (int& value : values)
        boost::asio::co_spawn(
            io,
            [&]() -> awaitable<void> {
                const bool taken = co_await queue.push(value, std::make_shared<Doorbell>(io.get_executor()));
                results.push_back(taken);
            },
            boost::asio::detached);
    io.poll();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(queue.try_pop(), 0);
    io.poll();
    EXPECT_EQ(queue.try_pop().has_value(), true);
    io.poll();
    EXPECT_EQ(results.size(), 2u);
    queue.close();
    io.poll();
    EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
}

}  // namespace
}  // namespace tovrick
