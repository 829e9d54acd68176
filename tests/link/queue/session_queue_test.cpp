#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "link/queue/session_queue.hpp"
#include "queue_test_support.hpp"

namespace tovrick::link::test {
namespace {

using Tags = std::vector<std::uint8_t>;

struct SessionQueueTest : ::testing::Test {
    boost::asio::io_context io;
    std::optional<SessionQueueHandle> handle{SessionQueueHandle(std::make_shared<SessionQueue>(io.get_executor()))};
    std::shared_ptr<SessionQueue> queue = handle->queue();

    std::expected<void, EnqueueError> put(QueuedFrame frame) { return enqueue_frame(*handle, std::move(frame)); }

    // Everything the class yields now, without waiting.
    Tags take_all(FrameClass c = FrameClass::Control) {
        Taker taker{io, queue, c, {}};
        taker.start();
        io.restart();
        io.poll();
        if (!taker.ended) {
            drain_session_queue(*queue, c);  // ends the taker so it leaves the io_context
            io.restart();
            io.poll();
        }
        return taker.tags;
    }
};

struct LimitCase {
    const char* name;
    proto::SendClass kind;
    FrameClass frame_class;
    std::size_t bytes;
    bool accepted;
};

TEST_F(SessionQueueTest, FrameLimitsLeaveTwentyBytesForSealing) {
    const LimitCase cases[] = {
        {"largest control frame", proto::SendClass::Ordered, FrameClass::Control, 65516, true},
        {"control frame one byte over", proto::SendClass::Ordered, FrameClass::Control, 65517, false},
        {"largest bulk frame into an empty class", proto::SendClass::Ordered, FrameClass::Bulk, 2097132, true},
        {"bulk frame one byte over", proto::SendClass::Ordered, FrameClass::Bulk, 2097133, false},
        {"newest value marked bulk keeps the control limit", proto::SendClass::Slot, FrameClass::Bulk, 65517, false},
        {"largest newest value", proto::SendClass::Slot, FrameClass::Control, 65516, true},
        {"supersede over the control limit", proto::SendClass::OrderedClearSlot, FrameClass::Control, 65517, false},
    };
    for (const auto& c : cases) {
        SessionQueueHandle fresh(std::make_shared<SessionQueue>(io.get_executor()));
        const auto outcome = enqueue_frame(fresh, {c.kind, 1, c.frame_class, frame_of(c.bytes)});
        EXPECT_EQ(outcome.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            ASSERT_FALSE(outcome) << c.name;
            EXPECT_EQ(outcome.error(), EnqueueError::OverBudget) << c.name;
            EXPECT_EQ(to_error(outcome.error()).text(), "message exceeds its lane's frame budget");
        }
    }
}

TEST_F(SessionQueueTest, ThirtyThirdOrderedFrameIsRefusedButNewestValuesStillFit) {
    for (FrameClass c : {FrameClass::Control, FrameClass::Bulk}) {
        for (int i = 0; i < 32; ++i) ASSERT_TRUE(put(ordered(static_cast<std::uint8_t>(i), c)));
        const auto refused = put(ordered(99, c));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), EnqueueError::Full);
        EXPECT_EQ(to_error(refused.error()).text(), "the session's send queue is full");
    }
    EXPECT_TRUE(put(latest(2, 200)));
    const Tags control = take_all(FrameClass::Control);
    ASSERT_EQ(control.size(), 33u);
    EXPECT_EQ(control.front(), 200);  // the newest value goes ahead of the ordered frames
}

TEST_F(SessionQueueTest, BulkClassKeepsToFourMebibytes) {
    const std::size_t one_and_a_half = 3 * 1024 * 1024 / 2;
    ASSERT_TRUE(put(ordered(1, FrameClass::Bulk, one_and_a_half)));
    ASSERT_TRUE(put(ordered(2, FrameClass::Bulk, one_and_a_half)));
    const auto third = put(ordered(3, FrameClass::Bulk, one_and_a_half));
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), EnqueueError::Full);
    // The control class has no byte budget.
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(put(ordered(static_cast<std::uint8_t>(i), FrameClass::Control, 65516)));
    EXPECT_EQ(take_all(FrameClass::Bulk), (Tags{1, 2}));
}

TEST_F(SessionQueueTest, NewestValueSlotsCoalesceAndLeaveInKeyOrderFirst) {
    ASSERT_TRUE(put(ordered(10)));
    ASSERT_TRUE(put(latest(2, 1)));  // three cursor values while the writer is busy
    ASSERT_TRUE(put(latest(2, 2)));
    ASSERT_TRUE(put(latest(2, 3)));
    ASSERT_TRUE(put(latest(5, 52)));  // rumble of pad 2, then of pad 0
    ASSERT_TRUE(put(latest(3, 50)));
    ASSERT_TRUE(put(ordered(11)));
    ASSERT_TRUE(put(latest(9, 90)));  // a key without a slot stays in order rather than being lost
    EXPECT_EQ(take_all(), (Tags{3, 50, 52, 10, 11, 90}));
}

TEST_F(SessionQueueTest, SupersedeDropsTheWaitingValueAndHoldsBackNewerOnes) {
    ASSERT_TRUE(put(latest(1, 1)));  // Displays waiting
    ASSERT_TRUE(put(ordered(10)));
    ASSERT_TRUE(put(supersede(1, 20)));  // Hello
    ASSERT_TRUE(put(latest(1, 2)));      // Displays after the Hello
    ASSERT_TRUE(put(latest(0, 30)));     // another slot is not held back
    EXPECT_EQ(take_all(), (Tags{30, 10, 20, 2}));
}

TEST_F(SessionQueueTest, RefusedSupersedeLeavesItsSlotAlone) {
    ASSERT_TRUE(put(latest(1, 1)));
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(put(ordered(static_cast<std::uint8_t>(100 + i))));
    const auto refused = put(supersede(1, 20));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EnqueueError::Full);
    const Tags tags = take_all();
    ASSERT_EQ(tags.size(), 33u);
    EXPECT_EQ(tags.front(), 1);
}

TEST_F(SessionQueueTest, ReleasingTheLastHandleLetsTheWriterFinishWhatWasQueued) {
    ASSERT_TRUE(put(ordered(1)));
    ASSERT_TRUE(put(latest(2, 2)));
    ASSERT_TRUE(put(ordered(3, FrameClass::Bulk)));
    Taker control{io, queue, FrameClass::Control, {}};
    Taker bulk{io, queue, FrameClass::Bulk, {}};
    control.start();
    bulk.start();
    io.poll();
    EXPECT_FALSE(control.ended);
    {
        SessionQueueHandle clone = *handle;  // a copy keeps the producers alive
        handle.reset();
        io.restart();
        io.poll();
        EXPECT_FALSE(control.ended);
        ASSERT_TRUE(enqueue_frame(clone, ordered(4)));
    }
    io.restart();
    io.poll();
    EXPECT_TRUE(control.ended);
    EXPECT_TRUE(bulk.ended);
    EXPECT_EQ(control.tags, (Tags{2, 1, 4}));
    EXPECT_EQ(bulk.tags, (Tags{3}));
}

TEST_F(SessionQueueTest, DrainingAClassDiscardsItAndRefusesFromThenOn) {
    ASSERT_TRUE(put(ordered(1)));
    ASSERT_TRUE(put(latest(2, 2)));
    ASSERT_TRUE(put(ordered(3, FrameClass::Bulk)));
    drain_session_queue(*queue, FrameClass::Control);
    for (auto frame : {ordered(4), latest(0, 5), supersede(1, 6)}) {
        const auto refused = put(frame);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), EnqueueError::Closed);
        EXPECT_EQ(to_error(refused.error()).text(), "the session's send queue is closed");
    }
    Taker control{io, queue, FrameClass::Control, {}};
    control.start();
    io.poll();
    EXPECT_TRUE(control.ended);
    EXPECT_TRUE(control.tags.empty());
    // The other class goes on.
    EXPECT_TRUE(put(ordered(7, FrameClass::Bulk)));
    EXPECT_EQ(take_all(FrameClass::Bulk), (Tags{3, 7}));
}

TEST_F(SessionQueueTest, AWaitingWriterWakesForAFrameFromAnotherThread) {
    Taker control{io, queue, FrameClass::Control, {}};
    control.start();
    io.poll();
    std::thread producer([&] { ASSERT_TRUE(put(ordered(9))); });
    producer.join();
    io.restart();
    io.poll();
    EXPECT_EQ(control.tags, (Tags{9}));
    drain_session_queue(*queue, FrameClass::Control);
    io.restart();
    io.poll();
}

}  // namespace
}  // namespace tovrick::link::test
