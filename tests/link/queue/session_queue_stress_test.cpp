#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "link/queue/session_queue.hpp"

namespace tovrick::link::test {
namespace {

constexpr int kProducers = 4;
constexpr std::uint32_t kOrderedPerProducer = 4000;
constexpr std::uint32_t kLatestEvery = 3;

// Body: producer, kind (0 ordered, 1 newest value), sequence number (u32 LE).
SharedFrame stress_frame(std::uint8_t producer, std::uint8_t kind, std::uint32_t seq) {
    proto::Bytes bytes(10, 0);
    bytes[0] = 6;
    bytes[4] = producer;
    bytes[5] = kind;
    for (int i = 0; i < 4; ++i) bytes[6 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
    return std::make_shared<const proto::Bytes>(std::move(bytes));
}

std::uint32_t seq_of(const proto::Bytes& b) {
    std::uint32_t seq = 0;
    for (int i = 0; i < 4; ++i) seq |= std::uint32_t{b[6 + i]} << (8 * i);
    return seq;
}

// Producers on plain threads, one writer coroutine on its own thread: every ordered
// frame arrives once and in its producer's order; of the newest values only replaced
// ones are missing, each key's values arrive rising, and the last one always arrives.
TEST(SessionQueueStress, ProducersOnManyThreadsLoseNothingButReplacedValues) {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::optional<SessionQueueHandle> handle{SessionQueueHandle(std::make_shared<SessionQueue>(io.get_executor()))};
    const auto queue = handle->queue();

    std::array<std::vector<std::uint32_t>, kProducers> ordered_seen, latest_seen;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            while (auto frame = co_await take_session_frame(*queue, FrameClass::Control)) {
                const proto::Bytes& b = **frame;
                auto& seen = b[5] == 0 ? ordered_seen : latest_seen;
                seen[b[4]].push_back(seq_of(b));
            }
            guard.reset();
        },
        boost::asio::detached);
    std::thread writer([&] { io.run(); });

    std::atomic<int> full{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p, mine = *handle] {
            const auto id = static_cast<std::uint8_t>(p);
            for (std::uint32_t seq = 0; seq < kOrderedPerProducer; ++seq) {
                if (seq % kLatestEvery == 0) {
                    EXPECT_TRUE(enqueue_frame(mine, {proto::SendClass::Slot, id, FrameClass::Control,
                                                     stress_frame(id, 1, seq)}));
                }
                while (true) {
                    const auto r = enqueue_frame(mine, {proto::SendClass::Ordered, 0, FrameClass::Control,
                                                        stress_frame(id, 0, seq)});
                    if (r) break;
                    ASSERT_EQ(r.error(), EnqueueError::Full);
                    ++full;
                    std::this_thread::yield();
                }
            }
        });
    }
    handle.reset();  // the producer threads hold the last copies
    for (auto& t : producers) t.join();
    writer.join();

    const std::uint32_t last_latest = (kOrderedPerProducer - 1) / kLatestEvery * kLatestEvery;
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(ordered_seen[p].size(), kOrderedPerProducer) << "producer " << p;
        for (std::uint32_t i = 0; i < kOrderedPerProducer; ++i) ASSERT_EQ(ordered_seen[p][i], i);
        ASSERT_FALSE(latest_seen[p].empty());
        for (std::size_t i = 1; i < latest_seen[p].size(); ++i) ASSERT_LT(latest_seen[p][i - 1], latest_seen[p][i]);
        EXPECT_EQ(latest_seen[p].back(), last_latest);
    }
    RecordProperty("full_refusals", full.load());
}

}  // namespace
}  // namespace tovrick::link::test
