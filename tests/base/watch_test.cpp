#include "base/watch.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

namespace tovrick {
namespace {

using boost::system::error_code;

TEST(Watch, OnlyRealChangesRaiseTheVersion) {
    Watch<std::string> w("a");
    EXPECT_FALSE(w.set("a"));
    EXPECT_EQ(w.version(), 0u);
    EXPECT_TRUE(w.set("b"));
    EXPECT_FALSE(w.modify([](std::string&) { return false; }));
    EXPECT_TRUE(w.modify([](std::string& s) { return s += "c", true; }));
    EXPECT_EQ(w.snapshot(), std::make_pair(std::string("bc"), std::uint64_t{2}));
}

TEST(Watch, BlockingWaitWakesOnAChangeFromAnotherThread) {
    Watch<int> w(0);
    std::thread writer([&] {
        w.set(0);  // no change: the waiter keeps waiting
        w.set(7);
    });
    const auto version = w.wait_for_change(0, std::chrono::seconds{30});
    writer.join();
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(w.get(), 7);
    EXPECT_EQ(w.wait_for_change(0, std::chrono::milliseconds{0}), 1u);  // already differs: no wait
}

struct Outcome {
    std::optional<error_code> ec;
    std::uint64_t version = 0;
};

auto record(Outcome& out) {
    return [&out](error_code ec, std::uint64_t v) { out.ec = ec, out.version = v; };
}

TEST(Watch, AsyncWaitCompletesOnTheHandlersExecutorOnlyAfterAChange) {
    boost::asio::io_context io;
    Watch<int> w(1);
    Outcome out;
    w.async_wait_for_change(0, boost::asio::bind_executor(io, record(out)));
    w.set(2);
    EXPECT_FALSE(out.ec);  // posted, not run inline
    io.poll();
    ASSERT_TRUE(out.ec);
    EXPECT_FALSE(*out.ec);
    EXPECT_EQ(out.version, 1u);

    io.restart();
    Outcome later;
    w.async_wait_for_change(1, boost::asio::bind_executor(io, record(later)));
    w.set(2);
    io.poll();
    EXPECT_FALSE(later.ec);
    w.set(3);
    io.restart();
    io.poll();
    ASSERT_TRUE(later.ec);
    EXPECT_EQ(later.version, 2u);
}

TEST(Watch, CoroutineFollowsEveryChange) {
    boost::asio::io_context io;
    Watch<int> w(0);
    std::vector<int> seen;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        std::uint64_t version = 0;
        while (seen.size() < 2) {
            version = co_await w.async_wait_for_change(version, boost::asio::use_awaitable);
            seen.push_back(w.get());
        }
    }, boost::asio::detached);
    io.poll();
    w.set(5);
    io.poll();
    w.set(5);
    w.set(6);
    io.poll();
    EXPECT_EQ(seen, (std::vector<int>{5, 6}));
}

TEST(Watch, AsyncWaitIsCancellableAndAbortedWhenTheWatchGoes) {
    boost::asio::io_context io;
    Outcome cancelled, orphaned;
    {
        Watch<int> w(0);
        boost::asio::cancellation_signal signal;
        w.async_wait_for_change(0, boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::bind_executor(io, record(cancelled))));
        signal.emit(boost::asio::cancellation_type::terminal);
        w.async_wait_for_change(0, boost::asio::bind_executor(io, record(orphaned)));
    }
    io.poll();
    ASSERT_TRUE(cancelled.ec && orphaned.ec);
    EXPECT_EQ(*cancelled.ec, boost::asio::error::operation_aborted);
    EXPECT_EQ(*orphaned.ec, boost::asio::error::operation_aborted);
}

TEST(Watch, WaitsRacedOnEveryTickLeaveNothingBehindAndEqualSetsWakeNobody) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::io_context io;
    Watch<int> w(0);
    int ticks = 0;
    std::vector<std::pair<int, std::uint64_t>> seen;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        // Each wait loses against an immediate tick and is cancelled.
        for (; ticks < 1000; ++ticks) {
            (void)co_await (w.changed(0) || boost::asio::post(io, boost::asio::use_awaitable));
        }
        std::uint64_t version = 0;
        while (seen.size() < 2) {
            auto next = co_await w.changed(version);
            version = next.second;
            seen.push_back(next);
        }
    }, boost::asio::detached);
    io.poll();
    EXPECT_EQ(ticks, 1000);
    EXPECT_EQ(w.waiting(), 1u);  // only the last, plain wait

    w.set(0);
    EXPECT_EQ(w.version(), 0u);
    EXPECT_EQ(w.waiting(), 1u);
    io.poll();
    EXPECT_TRUE(seen.empty());

    w.set(4);
    io.poll();
    w.modify([](int&) { return true; });  // forced: same value, new version
    io.poll();
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint64_t>>{{4, 1}, {4, 2}}));
    EXPECT_EQ(w.waiting(), 0u);
}

TEST(Watch, ADoorbellIsRungOncePerRealChange) {
    boost::asio::io_context io;
    Watch<int> w(0);
    int rings = 0;
    auto bell = std::make_shared<Doorbell>(io.get_executor());
    boost::asio::co_spawn(io, [&, bell]() -> boost::asio::awaitable<void> {
        while (true) {
            co_await bell->wait();
            ++rings;
        }
    }, boost::asio::detached);
    w.ring_on_change(bell);
    w.ring_on_change(bell);  // watched again before each wait: still one bell
    io.poll();
    w.set(0);
    io.poll();
    EXPECT_EQ(rings, 0);
    w.set(1);
    io.poll();
    w.set(2);
    io.poll();
    EXPECT_EQ(rings, 2);
}

TEST(Watch, ChangedThrowsAbortedWhenTheWatchGoesFirst) {
    boost::asio::io_context io;
    std::optional<error_code> outcome;
    {
        Watch<int> w(0);
        boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
            try {
                (void)co_await w.changed(0);
                outcome = error_code{};
            } catch (const boost::system::system_error& e) {
                outcome = e.code();
            }
        }, boost::asio::detached);
        io.poll();
    }
    io.poll();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, boost::asio::error::operation_aborted);
}

}  // namespace
}  // namespace tovrick
