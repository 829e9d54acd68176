#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/run_blocking.hpp"

namespace tovrick {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How long a wait here may take: only a hang runs out of it.
constexpr auto kNoHang = 20s;

// An io_context run by its own thread, and a blocking pool with a thread to spare while
// one is blocked.
struct Loop {
    asio::io_context ctx;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
    asio::thread_pool pool{2};
    std::thread runner{[this] { ctx.run(); }};
    ~Loop() {
        work.reset();
        runner.join();
        pool.join();
    }
};

// The callable's captures are released once: a shared owner it held is ours alone again
// once the pool is done with it.
TEST(RunBlocking, RunsOnThePoolAndHandsBackTheResultOrWhatItThrew) {
    const auto held = std::make_shared<int>(42);
    std::optional<Loop> loop(std::in_place);
    std::promise<std::pair<std::thread::id, int>> returned;
    std::promise<std::string> thrown;
    asio::co_spawn(
        loop->ctx,
        [&]() -> asio::awaitable<void> {
            auto where = [held = held] { return std::pair{std::this_thread::get_id(), *held}; };
            returned.set_value(co_await run_blocking(loop->pool.get_executor(), std::move(where)));
            auto failing = []() -> int { throw std::runtime_error("disk gone"); };
            try {
                (void)co_await run_blocking(loop->pool.get_executor(), std::move(failing));
                thrown.set_value("nothing");
            } catch (const std::runtime_error& e) {
                thrown.set_value(e.what());
            }
        },
        asio::detached);
    auto got = returned.get_future();
    ASSERT_EQ(got.wait_for(kNoHang), std::future_status::ready);
    const auto [thread, value] = got.get();
    EXPECT_EQ(value, 42);
    EXPECT_NE(thread, loop->runner.get_id());
    auto error = thrown.get_future();
    ASSERT_EQ(error.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(error.get(), "disk gone");
    loop.reset();
    EXPECT_EQ(held.use_count(), 1);
}

// The caller's cancellation arrives while the blocking call runs. Passed on, it would
// throw from the spawned coroutine's hop back out of the pool's thread and end the
// process; here the caller gets the result and meets the cancellation at its next wait.
TEST(RunBlocking, ACallerCancelledDuringTheCallGetsTheResultThenTheCancellation) {
    Loop loop;
    std::promise<void> started, release;
    std::promise<int> result;
    std::promise<std::string> next_wait;
    asio::cancellation_signal cancel;
    auto blocking = [&] {
        started.set_value();
        release.get_future().wait();
        return 7;
    };
    auto caller = [&]() -> asio::awaitable<void> {
        result.set_value(co_await run_blocking(loop.pool.get_executor(), std::move(blocking)));
        asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
        try {
            co_await timer.async_wait(asio::use_awaitable);
            next_wait.set_value("the timer expired");
        } catch (const boost::system::system_error& e) {
            next_wait.set_value(e.code() == asio::error::operation_aborted ? "cancelled" : e.what());
        }
    };
    asio::co_spawn(loop.ctx, caller, asio::bind_cancellation_slot(cancel.slot(), asio::detached));

    ASSERT_EQ(started.get_future().wait_for(kNoHang), std::future_status::ready);
    // A cancellation passed on reaches the pool's spare thread behind the emit; once the
    // marker posted after it ran, it would have arrived.
    std::promise<void> emitted;
    asio::post(loop.ctx, [&] {
        cancel.emit(asio::cancellation_type::all);
        asio::post(loop.pool, [&] { emitted.set_value(); });
    });
    ASSERT_EQ(emitted.get_future().wait_for(kNoHang), std::future_status::ready);
    release.set_value();

    auto got = result.get_future();
    ASSERT_EQ(got.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(got.get(), 7);
    auto then = next_wait.get_future();
    ASSERT_EQ(then.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(then.get(), "cancelled");
}

}  // namespace
}  // namespace tovrick
