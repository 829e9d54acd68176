#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <utility>

#include "base/doorbell.hpp"

namespace tovrick {
namespace {

namespace asio = boost::asio;

// Rings a bell when the waiting task's frame goes.
struct RingOnDestroy {
    std::shared_ptr<Doorbell> bell;
    ~RingOnDestroy() { bell->ring(); }
};

asio::awaitable<void> wait_then_ring(std::shared_ptr<Doorbell> waited, std::shared_ptr<Doorbell> rung) {
    const RingOnDestroy on_destroy{std::move(rung)};
    co_await waited->wait();
}

// A context destroyed while tasks still wait abandons their waits, and each task's frame
// goes with its locals: one of them ringing another waiting task's bell must not reach
// for the abandoned wait.
TEST(Doorbell, RingsFromTasksTornDownWithTheirContextAreHarmless) {
    auto ctx = std::make_unique<asio::io_context>();
    auto a = std::make_shared<Doorbell>(ctx->get_executor());
    auto b = std::make_shared<Doorbell>(ctx->get_executor());
    asio::co_spawn(*ctx, wait_then_ring(a, b), asio::detached);
    asio::co_spawn(*ctx, wait_then_ring(std::exchange(b, nullptr), std::exchange(a, nullptr)), asio::detached);
    ctx->poll();
    ctx.reset();  // the bells go with the tasks' frames
}

}  // namespace
}  // namespace tovrick
