/*
 * Follows a captured picture from the frame pool to its consumers: take_frame creates or recycles
 * a frame, publish_capture_result stores a result in a FrameSlot and wakes the waiters, and
 * readers copy the slot's state under its mutex. Recycling depends on who still holds a frame, so
 * the pool tests drop their own references before they ask again. The slot tests publish to one
 * slot in a fixed order and compare running counters. The last test covers the order of display
 * outputs and the infos made from them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "host/capture/capture_registry.hpp"
#include "host/capture/display_output.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;

// The 8 bytes are 2 x 1 pixels of 4 bytes. Each call allocates anew, so equal arguments give equal
// shapes at different addresses.
SharedCursorShape shape_of(std::uint8_t fill, std::uint16_t hot_x = 0) {
    auto shape = std::make_shared<proto::CursorShape>();
    shape->width = 2;
    shape->height = 1;
    shape->hot_x = hot_x;
    shape->rgba.assign(8, fill);
    return shape;
}

TEST(FramePool, TakeFrameRecyclesOnlyFramesHeldAlone) {
    FramePool pool;
    FrameRef shared = take_frame(pool, 2, 2);
    // The 7 marks this buffer; the last line of the test looks for it to prove that nobody reused
    // the frame while it was published.
    frame_pixels_mut(*shared)[0] = 7;
    FrameRef alone = take_frame(pool, 2, 2);
    const std::uint8_t* alone_bytes = frame_pixels_mut(*alone).data();
    // The frame that stays in use is offered first, so take_frame has to pass over it to find the
    // free one.
    pool.offer(shared);
    pool.offer(alone);
    FrameRef published = shared;  // a consumer still holds it
    // After both resets the pool is the only holder of one frame, while the other is still held by
    // published as well.
    alone.reset();
    shared.reset();

    // 1 x 3 pixels need 12 bytes and the old 2 x 2 buffer has 16, so the allocation can be kept
    // without growing.
    FrameRef reused = take_frame(pool, 1, 3);
    EXPECT_NE(reused, published);
    EXPECT_TRUE(reused->held_alone());
    EXPECT_FALSE(reused->pixels);  // moved into the spare buffer
    auto pixels = frame_pixels_mut(*reused);
    EXPECT_EQ(pixels.size(), 12u);
    EXPECT_EQ(pixels.data(), alone_bytes);  // the allocation came back
    // A frame that is taken leaves the pool until it is offered again: two were offered and one is
    // left.
    EXPECT_EQ(pool.size(), 1u);

    FrameRef fresh = take_frame(pool, 2, 2);  // the only pooled frame is still published
    EXPECT_NE(fresh, published);
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(published->pixels->at(0), 7);
}

TEST(FramePool, RecycledFrameTellsWhichPictureItsBytesShowWhileTheSizeHolds) {
    FramePool pool;
    // Starting at 99 shows that take_frame really writes the 0 for a new frame.
    std::uint64_t previous = 99;
    FrameRef frame = take_frame(pool, 2, 1, previous);
    EXPECT_EQ(previous, 0u);  // new
    frame_pixels_mut(*frame)[5] = 42;
    frame->source_version = 7;
    pool.offer(frame);
    // Without this reset the test would still hold the frame, and the pool could not hand it out
    // again.
    frame.reset();

    frame = take_frame(pool, 2, 1, previous);
    EXPECT_EQ(previous, 7u);
    // The old version reaches the caller only through previous. The frame itself starts at 0
    // again, so the caller has to set the version of what it draws.
    EXPECT_EQ(frame->source_version, 0u);
    EXPECT_EQ(frame_pixels_mut(*frame)[5], 42);  // the bytes survived
    frame->source_version = 8;
    pool.offer(frame);
    frame.reset();

    frame = take_frame(pool, 1, 2, previous);  // same bytes, other shape: unknown
    EXPECT_EQ(previous, 0u);
}

TEST(FramePool, HoldsAtMostSixFrames) {
    FramePool pool;
    std::vector<FrameRef> frames;
    // All eight frames stay referenced here, so the limit holds even when no pooled frame is free
    // for reuse.
    for (int i = 0; i < 8; ++i) {
        frames.push_back(take_frame(pool, 1, 1));
        pool.offer(frames.back());
    }
    EXPECT_EQ(pool.size(), FramePool::kCapacity);
}

TEST(FramePool, ReadBackNeedsPixels) {
    FramePool pool;
    FrameRef frame = take_frame(pool, 1, 1);
    // A new frame has no pixel buffer until frame_pixels_mut is called, and reading it back before
    // that is an error, not an empty picture.
    EXPECT_EQ(read_back_frame(*frame).error().text(), "the frame has no pixels");
    frame_pixels_mut(*frame)[3] = 9;
    ASSERT_TRUE(read_back_frame(*frame));
    EXPECT_EQ((*read_back_frame(*frame))[3], 9);
}

TEST(FrameSlot, CaptureFpsIsTheHighestConsumerRateAtLeastOne) {
    struct Case {
        std::vector<std::uint8_t> rates;
        std::uint8_t expected;
    };
    // No consumer at all gives 30, but a consumer that asks for 0 is raised to 1. The 30 is no
    // lower limit: a single consumer at 24 gives 24.
    for (const Case& c : std::vector<Case>{{{}, 30}, {{0}, 1}, {{0, 0}, 1}, {{30, 60}, 60}, {{24}, 24}}) {
        FrameSlot slot({0, 0});
        std::uint64_t id = 0;
        for (auto fps : c.rates) slot.consumers[id++] = {false, fps};
        EXPECT_EQ(capture_fps(slot), c.expected);
    }
}

TEST(FrameSlot, PublicationCountsOnlyRealCursorChanges) {
    FrameSlot slot({0, 0});
    // Set beforehand to see which publication clears it: a cursor-only result must leave it, a
    // picture must remove it.
    slot.state.last_error = "earlier failure";
    // Returns a copy taken under the lock, so the checks never look at the state while it is being
    // changed.
    auto read = [&] {
        std::lock_guard lock(slot.mutex);
        return slot.state;
    };

    publish_capture_result(slot, {});  // empty: not even a wake-up
    EXPECT_EQ(slot.condition, 0u);

    CaptureResult first;
    first.cursor_image = shape_of(1);
    first.visibility = {kCursorShown, 0};
    publish_capture_result(slot, first);
    EXPECT_EQ(read().shape_generation, 1u);
    EXPECT_EQ(read().cursor_changes, 1u);
    EXPECT_EQ(read().last_error, "earlier failure");  // no picture yet

    // Same pixels in a new object, so the shape has to be compared by content for both counters to
    // stand still.
    CaptureResult same;
    same.cursor_image = shape_of(1);
    same.visibility = {kCursorShown, 5};  // the detail matters only for code 3
    publish_capture_result(slot, same);
    EXPECT_EQ(read().shape_generation, 1u);
    EXPECT_EQ(read().cursor_changes, 1u);
    // Both results with content counted as publications, although the second changed nothing about
    // the cursor.
    EXPECT_EQ(slot.condition, 2u);

    struct Step {
        CaptureResult result;
        std::uint64_t changes;
        std::uint64_t generation;
    };
    auto with_image = [](SharedCursorShape image) {
        CaptureResult r;
        r.cursor_image = std::move(image);
        return r;
    };
    auto with_code = [](CursorVisibilityCode code, std::optional<bool> on_display = std::nullopt) {
        CaptureResult r;
        r.visibility = code;
        r.cursor_on_display = on_display;
        return r;
    };
    // The expected numbers are running totals, so the steps only work in this order. Moving the
    // hot spot from 0 to 1 makes a new shape and raises both counters; the later steps raise at
    // most the change count.
    const Step moved_hot_spot{with_image(shape_of(1, 1)), 2, 2};
    const Step detailed{with_code({kCursorDetailed, 1}), 3, 2};
    const Step other_detail{with_code({kCursorDetailed, 2}), 4, 2};
    // The slot already has the cursor on the display, so repeating true is no change; the false in
    // the next step is one.
    const Step nothing_new{with_code({kCursorNothingNew, 0}, true), 4, 2};
    const Step left_display{with_code({kCursorNothingNew, 0}, false), 5, 2};
    for (const Step& step : {moved_hot_spot, detailed, other_detail, nothing_new, left_display}) {
        publish_capture_result(slot, step.result);
        EXPECT_EQ(read().cursor_changes, step.changes);
        EXPECT_EQ(read().shape_generation, step.generation);
    }
    // The code for nothing new does not overwrite the last real visibility, here detail 2.
    EXPECT_EQ(read().cursor_visibility, (CursorVisibilityCode{kCursorDetailed, 2}));
    EXPECT_FALSE(read().cursor_on_display);

    FramePool pool;
    CaptureResult picture;
    picture.frame = take_frame(pool, 1, 1);
    publish_capture_result(slot, picture);
    EXPECT_EQ(read().frame_seq, 1u);
    EXPECT_EQ(read().frame, picture.frame);
    EXPECT_EQ(read().last_error, std::nullopt);
    EXPECT_EQ(read().cursor_changes, 5u);
}

TEST(FrameSlot, PublicationWakesEveryWaiter) {
    FrameSlot slot({0, 0});
    std::atomic<int> woken{0};
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            std::unique_lock lock(slot.mutex);
            // The 0 is the count already seen. A thread that gets here only after the publication
            // must still return at once, because the test does not wait for the threads to sleep
            // first.
            if (slot.wait_for_publication(lock, 0, 20s) != 0) woken.fetch_add(1);
        });
    FramePool pool;
    CaptureResult picture;
    picture.frame = take_frame(pool, 1, 1);
    publish_capture_result(slot, picture);
    // Clearing the vector joins the threads, so the count is final when it is read.
    waiters.clear();
    EXPECT_EQ(woken.load(), 3);
}

TEST(DisplayOutputs, SortPrimaryFirstThenLeftThenTop) {
    struct Case {
        std::vector<DisplayOutput> outputs;
        std::vector<std::string> order;
    };
    // The primary output comes first wherever it lies. The others go by signed x, so -800 comes
    // before 0, and then by y.
    const std::vector<Case> cases{
        {{{"A", 0, 0, 1920, 1080, false}, {"B", 1920, 0, 1920, 1080, true}}, {"B", "A"}},
        {{{"A", 0, 1080, 800, 600, false}, {"B", 0, 0, 800, 600, false}, {"P", 800, 0, 800, 600, true}},
         {"P", "B", "A"}},
        {{{"A", -800, 0, 800, 600, false}, {"B", 0, 0, 800, 600, false}}, {"A", "B"}},
        {{{"A", 0, 0, 800, 600, false}, {"B", 0, 0, 640, 480, false}}, {"A", "B"}},  // equal: kept
    };
    for (const Case& c : cases) {
        auto outputs = c.outputs;
        sort_display_outputs(outputs);
        std::vector<std::string> names;
        for (const auto& o : outputs) names.push_back(o.name);
        EXPECT_EQ(names, c.order);
    }
    const std::vector<DisplayOutput> two{{"B", 1920, 0, 1920, 1080, true}, {"A", 0, 0, 1280, 1024, false}};
    const auto infos = display_infos(two);
    ASSERT_EQ(infos.size(), 2u);
    // The leading 1 is the position in the list passed in, so ids follow the sorted order.
    EXPECT_EQ(infos[1], (proto::DisplayInfo{1, "A", 0, 0, 1280, 1024, false}));
}

}  // namespace
}  // namespace tovrick::host
