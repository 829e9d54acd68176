/*
 * Checks the coroutine that takes frames of one class from the session queue, seals them and
 * writes them to a lane. The fixture starts one such writer for each class with a fake lane,
 * sealer and mirror, puts frames into the queue, and then lets virtual time run until the writers
 * have ended. The fakes note what they saw in logs that outlive them. Nothing moves until
 * run_virtual is called, so a test can set up frames and failures first. Both writers must have an
 * outcome by the time the fixture is torn down.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "link/queue/session_queue.hpp"
#include "link/session/session_writer.hpp"
#include "virtual_time.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;

// What the fakes saw, kept after the writer has released them.
struct LaneLog {
    std::vector<proto::Bytes> written;
    std::vector<proto::Bytes> mirrored;
    // Set as soon as finish is called, even when it then fails.
    bool finished = false;
    bool write_abandoned = false;
};

// A lane whose writes take `delay` of virtual time each, or never end (`stalled`),
// or fail.
class FakeLane final : public LaneWriter {
public:
    FakeLane(LaneLog& log) : log_(log) {}
    std::optional<VirtualClock::duration> delay = VirtualClock::duration::zero();  // none: never ends
    std::optional<Error> write_error;
    std::optional<Error> finish_error;

    boost::asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) override {
        if (write_error) co_return std::unexpected(*write_error);
        const auto started = VirtualClock::now();
        // With no delay the write sleeps for 1000 hours, far longer than any test here waits.
        const auto wait = delay.value_or(std::chrono::hours(1000));
        co_await virtual_sleep(wait);
        // A cancelled sleep returns early, and the elapsed time gives that away. Such a write
        // leaves no entry in written. A delay of zero can't be mistaken for it, since 0 < 0 is
        // false.
        if (VirtualClock::now() - started < wait) {
            log_.write_abandoned = true;
            co_return fail("cancelled");
        }
        log_.written.emplace_back(bytes.begin(), bytes.end());
        co_return Result<void>{};
    }
    boost::asio::awaitable<Result<void>> finish() override {
        log_.finished = true;
        if (finish_error) co_return std::unexpected(*finish_error);
        co_return Result<void>{};
    }

private:
    LaneLog& log_;
};

// Seals by appending 24 marker bytes and fixing the length; fails after `budget` frames.
class FakeSealer final : public FrameSealer {
public:
    int budget = 1000;
    Result<proto::Bytes> seal_frame(std::span<const std::uint8_t> frame) override {
        // Tested before it is lowered: a budget of 0 fails on the first frame, a budget of 2 on
        // the third.
        if (budget-- == 0) return fail("nonce counter exhausted");
        proto::Bytes sealed(frame.begin(), frame.end());
        sealed.insert(sealed.end(), 24, 0xAA);
        // The first four bytes hold the length of what follows them, lowest byte first. A 6-byte
        // frame becomes 30 bytes, so the length is 26.
        const std::size_t body = sealed.size() - 4;
        for (int i = 0; i < 4; ++i) sealed[i] = static_cast<std::uint8_t>(body >> (8 * i));
        return sealed;
    }
};

class FakeMirror final : public FrameMirror {
public:
    explicit FakeMirror(LaneLog& log) : log_(log) {}
    void mirror_frame(SharedFrame sealed) override { log_.mirrored.push_back(*sealed); }

private:
    LaneLog& log_;
};

// A whole small frame: the length 2 in four bytes, then a body of 0x81 and the tag. The tests
// recognise a frame by its tag at index 5.
SharedFrame tagged(std::uint8_t tag) { return std::make_shared<const proto::Bytes>(proto::Bytes{2, 0, 0, 0, 0x81, tag}); }

struct WriterTest : ::testing::Test {
    // Declared first so that it is destroyed last, after the queue that uses its executor.
    boost::asio::io_context io;
    // Stands for the producers. It is optional so that a test can let go of it, which tells the
    // writers that no more frames will come. The queue pointer below doesn't count as a producer.
    std::optional<SessionQueueHandle> handle{SessionQueueHandle(std::make_shared<SessionQueue>(io.get_executor()))};
    std::shared_ptr<SessionQueue> queue = handle->queue();
    std::shared_ptr<Clock> clock = std::make_shared<VirtualTimeClock>();
    LaneLog logs[2];
    FakeLane* lanes[2] = {};
    FakeSealer* sealers[2] = {};
    // Empty until the writer of that class has ended; ended() relies on this.
    std::optional<Result<void>> outcomes[2];

    void start(FrameClass c) {
        const auto i = static_cast<int>(c);
        auto lane = std::make_unique<FakeLane>(logs[i]);
        auto sealer = std::make_unique<FakeSealer>();
        // The writer takes over both objects below, so the plain pointers are kept for the tests
        // to adjust them. They must not be used once the writer has ended.
        lanes[i] = lane.get();
        sealers[i] = sealer.get();
        SessionWriterState state{queue, c, std::move(lane), std::move(sealer),
                                 std::make_shared<FakeMirror>(logs[i]), clock};
        // This only queues the coroutine. It begins when the context runs, so settings made right
        // after start() still apply to the first write.
        boost::asio::co_spawn(io, pump_session_queue(std::move(state)), [this, i](std::exception_ptr e, Result<void> r) {
            ASSERT_FALSE(e);
            outcomes[i] = std::move(r);
        });
    }
    bool ended(FrameClass c) const { return outcomes[static_cast<int>(c)].has_value(); }
    std::expected<void, EnqueueError> put(QueuedFrame f) { return enqueue_frame(*handle, std::move(f)); }

    // The handle goes first, because an idle writer waits as long as a producer exists. Then both
    // classes must have an outcome, which is why tests that need one writer still start the other
    // before they return.
    void TearDown() override {
        handle.reset();
        run_virtual(io, [this] { return ended(FrameClass::Control) && ended(FrameClass::Bulk); }, 1h);
    }
};

TEST_F(WriterTest, SealsInTakeOrderMirrorsOnlyControlAndFinishesAfterTheLastProducer) {
    start(FrameClass::Control);
    start(FrameClass::Bulk);
    ASSERT_TRUE(put({proto::SendClass::Ordered, 0, FrameClass::Control, tagged(1)}));
    ASSERT_TRUE(put({proto::SendClass::Slot, 2, FrameClass::Control, tagged(2)}));
    ASSERT_TRUE(put({proto::SendClass::Ordered, 0, FrameClass::Bulk, tagged(3)}));
    // Let go before anything has run: the frames already queued must still be written before the
    // lanes are finished.
    handle.reset();
    run_virtual(io, [this] { return ended(FrameClass::Control) && ended(FrameClass::Bulk); }, 1min);

    ASSERT_TRUE(ended(FrameClass::Control) && ended(FrameClass::Bulk));
    EXPECT_TRUE(*outcomes[0]);
    EXPECT_TRUE(*outcomes[1]);
    const auto& control = logs[0];
    ASSERT_EQ(control.written.size(), 2u);
    // Tag 2 was put in second but went into a slot, and slots are taken before ordered frames.
    EXPECT_EQ(control.written[0][5], 2);  // the newest value first
    EXPECT_EQ(control.written[1][5], 1);
    EXPECT_EQ(control.written[0].size(), 6u + 24u);
    EXPECT_EQ(control.written[0][0], 2 + 24);
    // The mirror gets the sealed bytes, in the order they were written.
    EXPECT_EQ(control.mirrored, control.written);
    EXPECT_TRUE(control.finished);
    ASSERT_EQ(logs[1].written.size(), 1u);
    EXPECT_TRUE(logs[1].mirrored.empty());
    EXPECT_TRUE(logs[1].finished);
}

TEST_F(WriterTest, AWriteThatMakesNoProgressForTenSecondsStallsTheWriterAndClosesItsClass) {
    start(FrameClass::Control);
    lanes[0]->delay.reset();
    ASSERT_TRUE(put({proto::SendClass::Ordered, 0, FrameClass::Control, tagged(1)}));
    const auto taken = run_virtual(io, [this] { return ended(FrameClass::Control); }, 1min);
    // Virtual time stands still outside run_virtual, so the whole limit is measured here, to the
    // second.
    EXPECT_EQ(taken, 10s);
    ASSERT_TRUE(ended(FrameClass::Control));
    ASSERT_FALSE(*outcomes[0]);
    EXPECT_EQ(outcomes[0]->error().text(), "session writer stalled");
    // The hanging write was cancelled, not left behind, and the stalled lane isn't finished in the
    // ordinary way.
    EXPECT_TRUE(logs[0].write_abandoned);
    EXPECT_FALSE(logs[0].finished);
    const auto later = put({proto::SendClass::Slot, 0, FrameClass::Control, tagged(2)});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), EnqueueError::Closed);
    // The bulk class is not affected.
    EXPECT_TRUE(put({proto::SendClass::Ordered, 0, FrameClass::Bulk, tagged(3)}));
    start(FrameClass::Bulk);
}

TEST_F(WriterTest, TheDeadlineIsSetAnewForEveryWrite) {
    start(FrameClass::Bulk);
    // Three writes of 9.9 s take 29.7 s together. That passes only if the 10 s limit starts again
    // with each write.
    lanes[1]->delay = 9900ms;
    for (std::uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(put({proto::SendClass::Ordered, 0, FrameClass::Bulk, tagged(i)}));
    handle.reset();
    run_virtual(io, [this] { return ended(FrameClass::Bulk); }, 1min);
    ASSERT_TRUE(ended(FrameClass::Bulk));
    EXPECT_TRUE(*outcomes[1]);
    EXPECT_EQ(logs[1].written.size(), 3u);
    start(FrameClass::Control);
}

TEST_F(WriterTest, LaneSealAndFinishFailuresEndTheWriterWithTheirError) {
    struct Case {
        const char* name;
        std::function<void(FakeLane&, FakeSealer&)> arrange;
        // A lane is finished only when the last producer is gone, so the finish case must let go
        // of the handle. The other cases keep it, which proves that the error itself ended the
        // writer.
        bool release;
        const char* error;
    };
    const Case cases[] = {
        {"write", [](FakeLane& l, FakeSealer&) { l.write_error = Error{"stream reset by peer"}; }, false,
         "stream reset by peer"},
        {"seal", [](FakeLane&, FakeSealer& s) { s.budget = 0; }, false, "nonce counter exhausted"},
        {"finish", [](FakeLane& l, FakeSealer&) { l.finish_error = Error{"stream closed"}; }, true, "stream closed"},
    };
    for (const auto& c : cases) {
        // Each case gets its own context and queue, because a failed writer closes its class for
        // good.
        boost::asio::io_context local;
        std::optional<SessionQueueHandle> h{SessionQueueHandle(std::make_shared<SessionQueue>(local.get_executor()))};
        const auto local_queue = h->queue();
        LaneLog log;
        auto lane = std::make_unique<FakeLane>(log);
        auto sealer = std::make_unique<FakeSealer>();
        c.arrange(*lane, *sealer);
        std::optional<Result<void>> outcome;
        boost::asio::co_spawn(local,
                              pump_session_queue({local_queue, FrameClass::Control, std::move(lane), std::move(sealer),
                                                  nullptr, clock}),
                              [&](std::exception_ptr, Result<void> r) { outcome = std::move(r); });
        ASSERT_TRUE(enqueue_frame(*h, {proto::SendClass::Ordered, 0, FrameClass::Control, tagged(1)}));
        if (c.release) h.reset();
        run_virtual(local, [&] { return outcome.has_value(); }, 1min);
        ASSERT_TRUE(outcome) << c.name;
        ASSERT_FALSE(*outcome) << c.name;
        EXPECT_EQ(outcome->error().text(), c.error) << c.name;
        // The flag is read under the queue's lock. A closed class makes producers fail at once
        // where they would otherwise fill a queue nobody empties.
        const bool closed = local_queue->of(FrameClass::Control).with_lock([](auto& s) { return s.closed; });
        EXPECT_TRUE(closed) << c.name;
    }
    // The cases left the fixture's own queue alone, so its two writers are started just for the
    // teardown.
    start(FrameClass::Control);
    start(FrameClass::Bulk);
}

TEST_F(WriterTest, ACancelledWriterStillClosesItsClass) {
    boost::asio::cancellation_signal cancel;
    bool ended = false;
    LaneLog log;
    boost::asio::co_spawn(io,
                          pump_session_queue({queue, FrameClass::Bulk, std::make_unique<FakeLane>(log),
                                              std::make_unique<FakeSealer>(), nullptr, clock}),
                          boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, Result<void>) {
                              ended = true;
                          }));
    // The condition is never true, so this runs for the full second and lets the writer settle
    // into waiting on the empty queue before it is cancelled.
    run_virtual(io, [] { return false; }, 1s);
    cancel.emit(boost::asio::cancellation_type::terminal);
    run_virtual(io, [&] { return ended; }, 1min);
    ASSERT_TRUE(ended);
    const auto refused = put({proto::SendClass::Ordered, 0, FrameClass::Bulk, tagged(1)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EnqueueError::Closed);
    start(FrameClass::Control);
    // This bulk writer was spawned by hand and stored no outcome, so one is filled in for the
    // teardown to find.
    outcomes[1] = Result<void>{};
}

// Calls the guard directly, without a queue. A write of 9999 ms ends one millisecond inside the
// limit and succeeds; one that never ends is reported as stalled.
TEST_F(WriterTest, WatchSessionWriterGuardsOneWrite) {
    LaneLog log;
    // The guard works on this lane by reference, so it has to outlive both runs.
    FakeLane lane(log);
    for (auto [delay, expect_ok] : {std::pair{std::optional<VirtualClock::duration>(9999ms), true},
                                    std::pair{std::optional<VirtualClock::duration>(), false}}) {
        lane.delay = delay;
        std::optional<Result<void>> outcome;
        boost::asio::co_spawn(io, watch_session_writer(lane, proto::Bytes{1, 0, 0, 0, 7}, *clock),
                              [&](std::exception_ptr, Result<void> r) { outcome = std::move(r); });
        run_virtual(io, [&] { return outcome.has_value(); }, 1min, 1ms);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->has_value(), expect_ok);
        if (!expect_ok) {
            EXPECT_EQ(outcome->error().text(), "session writer stalled");
        }
    }
    // Only the write that ended in time was logged; the abandoned one left nothing.
    EXPECT_EQ(log.written.size(), 1u);
    start(FrameClass::Control);
    start(FrameClass::Bulk);
}

}  // namespace
}  // namespace tovrick::link::test
