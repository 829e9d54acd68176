/*
 * Carries the frames of one queue class to their lane, each write racing a stall deadline. A
 * single coroutine takes, seals and writes one frame at a time, so frames leave in the order they
 * were sealed. It owns its state by value until it ends.
 */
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

Result<proto::Bytes> FrameSealer::seal_frame_after(std::size_t room, std::span<const std::uint8_t> frame) {
    auto sealed = seal_frame(frame);
    // The sealed bytes move up behind zeros: with a room of 5, the frame starts at index 5.
    if (sealed) sealed->insert(sealed->begin(), room, 0);
    return sealed;
}
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<Result<void>> guarded_write(LaneWriter& lane, std::span<const std::uint8_t> bytes,
                                            Clock& clock) {
    // The first to finish cancels the other. A write that returns an error also counts as
    // finished, so its error comes through at index 0.
    auto outcome = co_await (lane.write_all(bytes) || clock.sleep_for(kWriterStallLimit));
    if (outcome.index() == 1) co_return fail("session writer stalled");
    co_return std::get<0>(std::move(outcome));
}

}  // namespace

asio::awaitable<Result<void>> watch_session_writer(LaneWriter& lane, proto::Bytes frame, Clock& clock) {
    co_return co_await guarded_write(lane, frame, clock);
}

asio::awaitable<Result<void>> pump_session_queue(SessionWriterState state) {
    // However the writer ends, cancelled included, its class closes and empties, so
    // producers learn at once that nobody reads it any more.
    struct ClassEnd {
        SessionWriterState& s;
        ~ClassEnd() {
            s.mirror.reset();
            drain_session_queue(*s.queue, s.frame_class);
            s.queue.reset();
            s.lane.reset();
        }
    } end{state};

    while (true) {
        auto frame = co_await take_session_frame(*state.queue, state.frame_class);
        if (!frame) co_return co_await state.lane->finish();
        auto sealed = state.sealer->seal_frame(**frame);
        // Lets the unsealed frame go before a write that may take the full stall limit.
        frame->reset();
        if (!sealed) co_return std::unexpected(sealed.error());
        // Shared ownership lets the mirror keep the sealed bytes beyond this write. Mirroring
        // comes first, so a stalled lane doesn't hold back the direct copy.
        const auto shared = std::make_shared<const proto::Bytes>(std::move(*sealed));
        if (state.frame_class == FrameClass::Control && state.mirror) state.mirror->mirror_frame(shared);
        auto written = co_await guarded_write(*state.lane, *shared, *state.clock);
        if (!written) co_return written;
    }
}

}  // namespace tovrick::link
