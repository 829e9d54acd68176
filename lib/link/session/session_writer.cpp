#include "link/session/session_writer.hpp"

#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovrick::link {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<Result<void>> guarded_write(LaneWriter& lane, std::span<const std::uint8_t> bytes,
                                            WriterClock& clock) {
    auto outcome = co_await (lane.write_all(bytes) ||
                             clock.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kWriterStallLimit)));
    if (outcome.index() == 1) co_return fail("session writer stalled");
    co_return std::get<0>(std::move(outcome));
}

}  // namespace

asio::awaitable<void> SteadyWriterClock::sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<Result<void>> watch_session_writer(LaneWriter& lane, proto::Bytes frame, WriterClock& clock) {
    co_return co_await guarded_write(lane, frame, clock);
}

asio::awaitable<Result<void>> pump_session_queue(SessionWriterState state) {
    Result<void> outcome;
    while (true) {
        auto frame = co_await take_session_frame(*state.queue, state.frame_class);
        if (!frame) {
            outcome = co_await state.lane->finish();
            break;
        }
        auto sealed = state.sealer->seal_frame(**frame);
        frame->reset();
        if (!sealed) {
            outcome = std::unexpected(sealed.error());
            break;
        }
        const auto shared = std::make_shared<const proto::Bytes>(std::move(*sealed));
        if (state.frame_class == FrameClass::Control && state.mirror) state.mirror->mirror_frame(shared);
        outcome = co_await guarded_write(*state.lane, *shared, *state.clock);
        if (!outcome) break;
    }
    state.mirror.reset();
    drain_session_queue(*state.queue, state.frame_class);
    state.queue.reset();
    state.lane.reset();
    co_return outcome;
}

}  // namespace tovrick::link
