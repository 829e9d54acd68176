/*
 * Drives CursorState::update by hand to check which messages a change of cursor produces. Each
 * call passes a made-up slot view, the StreamCursor of one stream and a recording queue in place
 * of the real sender; the queue's answer decides whether the update ends as sent, pending or
 * closed. An image goes out once per known shape, and Cursor messages then refer to it by slot and
 * generation. One CursorState serves all streams of a test, so the order of the update calls
 * decides who owns the pointer.
 */
#include <gtest/gtest.h>

#include "host/capture/cursor_state.hpp"

namespace tovrick::host {
namespace {

// Two calls with the same n give equal pixels at different addresses, so a shape can only be
// recognised again by its content.
SharedCursorShape shape_number(std::uint8_t n) {
    auto shape = std::make_shared<proto::CursorShape>();
    shape->width = 1;
    shape->height = 1;
    shape->rgba = {n, n, n, 255};
    return shape;
}

// A send queue that records what it took and can be made full or closed.
struct RecordingQueue {
    CursorSend answer = CursorSend::accepted;
    std::vector<proto::HostMsg> taken;
    // The closure keeps a pointer to this queue and reads answer at each call, so a test can
    // change the answer later but must keep the queue alive. A refused message is not recorded.
    CursorSender sender() {
        return [this](const proto::HostMsg& msg) {
            if (answer == CursorSend::accepted) taken.push_back(msg);
            return answer;
        };
    }
    std::vector<proto::host_msg::CursorImage> images() const {
        std::vector<proto::host_msg::CursorImage> out;
        for (const auto& m : taken)
            if (auto* image = std::get_if<proto::host_msg::CursorImage>(&m)) out.push_back(*image);
        return out;
    }
    // Searches from the newest message back. The tests dereference the result directly, so a
    // Cursor message must have been accepted before.
    std::optional<proto::host_msg::Cursor> last_cursor() const {
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            if (auto* cursor = std::get_if<proto::host_msg::Cursor>(&*it)) return *cursor;
        return std::nullopt;
    }
};

// The slot's view after the capture stored shape `n` as generation `generation`.
CursorSlotView showing(std::uint8_t n, std::uint64_t generation, bool on_display = true) {
    // The generation is passed twice, so two calls with the same number describe the same
    // publication, and a new number always comes with its own shape.
    return {generation, {kCursorShown, 0}, on_display, shape_number(n), generation};
}

TEST(CursorState, ReturningShapeReusesItsGenerationAndLeastRecentlyUsedIsReplaced) {
    CursorState state;
    RecordingQueue queue;
    StreamCursor stream;
    std::uint64_t generation = 0;
    // Raising the generation each time makes a returning shape arrive as a new publication, not as
    // a repeat of one already handled.
    auto show = [&](std::uint8_t n) {
        EXPECT_EQ(state.update(0, stream, showing(n, ++generation), queue.sender()), CursorUpdate::sent);
    };
    // Shapes 0 to 31 fill 32 entries, with shape 0 the least recently used at the end.
    for (std::uint8_t n = 0; n < 32; ++n) show(n);
    ASSERT_EQ(queue.images().size(), 32u);
    const proto::CursorRef first = queue.images()[0].reference;

    // This use also renews shape 0's entry, which leaves shape 1 as the oldest for the next step.
    show(0);  // comes back: referred to by its old generation, no second image
    EXPECT_EQ(queue.images().size(), 32u);
    EXPECT_EQ(queue.last_cursor()->reference, first);

    show(200);  // the 33rd shape takes the least recently used entry: shape 1's
    ASSERT_EQ(queue.images().size(), 33u);
    const proto::CursorRef replaced = queue.images().back().reference;
    EXPECT_EQ(replaced.slot, queue.images()[1].reference.slot);
    // The slot number is reused, so only the higher generation tells a reference to shape 200 from
    // an old one to shape 1.
    EXPECT_GT(replaced.generation, queue.images()[31].reference.generation);
    EXPECT_EQ(queue.last_cursor()->reference, replaced);
    EXPECT_EQ(queue.last_cursor()->visibility, proto::CursorVisibilityValue::Outside);

    show(1);  // shape 1 was forgotten: sent again
    EXPECT_EQ(queue.images().size(), 34u);
}

TEST(CursorState, RefusedImageIsOfferedAgain) {
    CursorState state;
    RecordingQueue queue;
    StreamCursor stream;
    // A refused image must leave no last reference, or a later message could name an image that
    // was never queued.
    queue.answer = CursorSend::full;
    EXPECT_EQ(state.update(0, stream, showing(7, 1), queue.sender()), CursorUpdate::pending);
    EXPECT_TRUE(stream.pending);
    EXPECT_EQ(state.last_reference(), std::nullopt);

    queue.answer = CursorSend::accepted;
    // The same view with the same generation is offered again, so the refusal must not have marked
    // generation 1 as handled.
    EXPECT_EQ(state.update(0, stream, showing(7, 1), queue.sender()), CursorUpdate::sent);
    EXPECT_FALSE(stream.pending);
    EXPECT_EQ(stream.handled_generation, 1u);
    ASSERT_EQ(queue.images().size(), 1u);
    EXPECT_EQ(queue.images()[0].image, *shape_number(7));

    queue.answer = CursorSend::closed;
    EXPECT_EQ(state.update(0, stream, showing(8, 2), queue.sender()), CursorUpdate::closed);
}

TEST(CursorState, OwnershipFollowsThePointerBetweenStreams) {
    CursorState state;
    state.set_stream_count(2);
    RecordingQueue queue;
    StreamCursor left, right;

    EXPECT_EQ(state.update(0, left, showing(1, 1, true), queue.sender()), CursorUpdate::sent);
    EXPECT_EQ(state.owner(), 0);
    const std::size_t sent_by_left = queue.taken.size();
    // For a stream that does not own the pointer, the answer sent means that nothing is left to
    // do, not that a message went out.
    EXPECT_EQ(state.update(1, right, showing(1, 1, false), queue.sender()), CursorUpdate::sent);
    EXPECT_EQ(queue.taken.size(), sent_by_left);  // not the owner: silent
    EXPECT_EQ(right.handled_generation, 0u);

    // The pointer moves to display 1 with a new shape.
    EXPECT_EQ(state.update(1, right, showing(2, 2, true), queue.sender()), CursorUpdate::sent);
    EXPECT_EQ(state.owner(), 1);
    EXPECT_EQ(queue.images().size(), 2u);
    const std::size_t sent_by_right = queue.taken.size();
    // Display 0 has lost the pointer, and stream 0 must not send anything that would override what
    // stream 1 just sent.
    EXPECT_EQ(state.update(0, left, showing(2, 2, false), queue.sender()), CursorUpdate::sent);
    EXPECT_EQ(queue.taken.size(), sent_by_right);

    state.set_stream_count(1);  // stream 1 is gone: its ownership too
    EXPECT_EQ(state.owner(), std::nullopt);
    // With no owner left, stream 0 speaks although the pointer is not on its display. Shape 2 was
    // already sent through stream 1, so one message is enough.
    EXPECT_EQ(state.update(0, left, showing(2, 2, false), queue.sender()), CursorUpdate::sent);
    EXPECT_EQ(queue.images().size(), 2u);  // the shape is known: only a Cursor message
    EXPECT_EQ(queue.taken.size(), sent_by_right + 1);
}

TEST(CursorState, HashSeesEveryField) {
    const proto::CursorShape base = *shape_number(3);
    // Each copy differs from the base in a single field, so a field left out of the hash makes
    // exactly its own comparison fail.
    std::vector<proto::CursorShape> variants(5, base);
    variants[0].width = 2;
    variants[1].height = 2;
    variants[2].hot_x = 1;
    variants[3].hot_y = 1;
    variants[4].rgba[1] = 4;
    for (const auto& v : variants) EXPECT_NE(cursor_shape_hash(v), cursor_shape_hash(base));
    EXPECT_EQ(cursor_shape_hash(*shape_number(3)), cursor_shape_hash(base));
}

}  // namespace
}  // namespace tovrick::host
