/*
 * Exercises how a FlowState chooses long-term reference slots and how it recovers from loss. A
 * round asks decide_ltr_control what the encoder should do, turns that into an encoder report, and
 * registers the frame with ltr_feedback, which answers with the frame's reference.
 * Acknowledgements and loss reports between rounds change the next decision. The harness clock is
 * virtual, so the time limits are tested exactly and without sleeping. Frame numbers are counted
 * from 1 in order of registration, so an added or removed send shifts the numbers expected after
 * it.
 */
#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "flow_harness.hpp"

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;
using test::FlowHarness;

TEST(LtrControl, PacksOneBytePerFieldFromTheLowest) {
    const LtrControl c{.keyframe = true, .mark = true, .mark_slot = 3, .use = true, .use_slot = 5};
    // From the lowest byte up: keyframe 01, mark 01, mark_slot 03, use 01, use_slot 05.
    EXPECT_EQ(c.pack(), 0x05'01'03'01'01u);
    EXPECT_EQ(LtrControl::unpack(c.pack()), c);
    EXPECT_EQ((LtrControl{.use = true, .use_slot = 1}.pack()), 0x01'01'00'00'00u);
    EXPECT_EQ(LtrControl::unpack(0), LtrControl{});
}

// One encoded frame whose encoder does what it was asked, or, with `obey` false,
// ignores a use request.
FrameRef encode(FlowHarness& h, std::size_t slots, bool obey = true) {
    const LtrControl c = h.flow.decide_ltr_control(slots);
    LtrReport report;
    if (c.mark) report.marked = c.mark_slot;
    // The mark is reported as a slot index but the use as a bit mask, so slot 1 becomes 2. A
    // refused use leaves the mask at 0.
    if (c.use && obey) report.used = static_cast<std::uint16_t>(1u << c.use_slot);
    return h.flow.ltr_feedback(1000, c.keyframe, c, report);
}

// Frames 1 to 9 without references kept, then keyframe 10 that the encoder does not mark.
void start_at_keyframe_10(FlowHarness& h) {
    for (int i = 0; i < 9; ++i) h.send(1000);
    (void)h.flow.decide_ltr_control(2);
    // The empty report says that the encoder answered and marked nothing, so both slots are still
    // free for frames 11 and 12.
    h.send(5000, true, {}, LtrReport{});
}

TEST(LtrFeedback, SlotsFillAfterAKeyframeAndRefreshBehindAcknowledgements) {
    FlowHarness h;
    start_at_keyframe_10(h);
    EXPECT_EQ(h.flow.decide_ltr_control(2), (LtrControl{.mark = true, .mark_slot = 0}));
    EXPECT_EQ(encode(h, 2), (FrameRef{11, 1, 10}));
    EXPECT_EQ(h.flow.decide_ltr_control(2), (LtrControl{.mark = true, .mark_slot = 1}));
    encode(h, 2);
    EXPECT_EQ(h.flow.decide_ltr_control(2), LtrControl{});  // frame 13: all slots hold frames
    h.send(1000);

    h.advance(300ms);
    // The 300 ms already satisfy the 250 ms spacing of marks, so only the missing acknowledgement
    // of frame 12 holds back the next mark. Once 12 is confirmed, slot 0 with the older frame 11
    // is overwritten and slot 1 keeps a confirmed reference.
    h.flow.on_ack_timing(11, 1000);
    EXPECT_EQ(h.flow.decide_ltr_control(2), LtrControl{});  // frame 12 not confirmed yet
    h.flow.on_ack_timing(12, 2000);
    EXPECT_EQ(h.flow.decide_ltr_control(2), (LtrControl{.mark = true, .mark_slot = 0}));
    const FrameRef f14 = encode(h, 2);
    EXPECT_EQ(f14.frame, 14u);
    const FlowRecord r = h.flow.snapshot();
    EXPECT_EQ(r.ltr_slots[0].frame, 14u);
    EXPECT_EQ(r.ltr_slots[1].frame, 12u);
    h.flow.on_ack_timing(14, 3000);
    h.advance(249ms);
    EXPECT_EQ(h.flow.decide_ltr_control(2), LtrControl{});  // within 250 ms of the last mark
}

TEST(LtrFeedback, LossWithAHeldReferenceRecoversAtOnceFromIt) {
    FlowHarness h;
    start_at_keyframe_10(h);
    encode(h, 2);  // 11 into slot 0
    encode(h, 2);  // 12 into slot 1
    h.send(1000);  // 13
    h.advance(1s);
    // The argument is the last frame the receiver decoded. Frame 11 is held in slot 0, so the
    // first report is enough and needs no confirmation.
    EXPECT_TRUE(h.flow.on_frame_lost(11));
    EXPECT_TRUE(h.flow.recovery_pending());
    EXPECT_EQ(h.flow.snapshot().in_flight.back().frame, 11u);  // 12 and 13 can never be decoded
    EXPECT_EQ(h.flow.decide_ltr_control(2), (LtrControl{.use = true, .use_slot = 0}));
    const FrameRef ref = encode(h, 2);
    EXPECT_EQ(ref, (FrameRef{14, 1, 11, true}));
    EXPECT_EQ(header_reference(ref, false, ReferencePolicy::recovery_frames_only), 11u);
    EXPECT_FALSE(h.flow.recovery_pending());
    const FlowRecord r = h.flow.snapshot();
    // Slot 1 holds frame 12, which came after the last decoded frame, so it can't serve as a
    // reference any more.
    EXPECT_EQ(r.ltr_slots[1].state, LtrSlotState::stale);
    EXPECT_EQ(r.recovery.kind, RecoveryKind::ltr);

    // A report the recovery from 11 cannot help (decoded 10) is not suppressed.
    EXPECT_FALSE(h.flow.on_frame_lost(10));
    EXPECT_EQ(h.flow.snapshot().loss_debounce.frame, 10u);
}

TEST(LtrFeedback, KeyframeRecoveryNeedsAConfirmedLoss) {
    FlowHarness h;
    start_at_keyframe_10(h);
    encode(h, 2);
    encode(h, 2);
    h.advance(1s);
    // Slots hold only 11 and 12, both newer than frame 9, so just a keyframe can help. The repeat
    // after 20 ms is too early to confirm the loss, the one after 60 ms does.
    EXPECT_FALSE(h.flow.on_frame_lost(9));  // arms the confirmation
    h.advance(20ms);
    EXPECT_FALSE(h.flow.on_frame_lost(9));
    h.advance(40ms);
    EXPECT_TRUE(h.flow.on_frame_lost(9));
    EXPECT_EQ(h.flow.decide_ltr_control(2), LtrControl{.keyframe = true});
    h.send(5000, true, LtrControl{.keyframe = true}, std::nullopt);
    EXPECT_FALSE(h.flow.recovery_pending());
    EXPECT_EQ(h.flow.snapshot().ltr_slots[0].state, LtrSlotState::empty);
}

TEST(LtrFeedback, RecentKeyframeRecoverySuppressesFurtherReports) {
    FlowHarness h;
    h.send(1000);
    h.advance(50ms);
    h.flow.on_ack_timing(1, 1000);  // srtt 50 ms: the wait is max(0.3, 0.2) s
    h.send(1000);
    h.send(5000, true, {}, std::nullopt);  // keyframe 3
    h.advance(100ms);
    EXPECT_FALSE(h.flow.on_frame_lost(2));
    EXPECT_FALSE(h.flow.snapshot().loss_debounce.at);  // ignored, not armed
    // This makes exactly 300 ms since keyframe 3, the end of the wait, and the report arms the
    // confirmation.
    h.advance(200ms);
    EXPECT_FALSE(h.flow.on_frame_lost(2));
    EXPECT_TRUE(h.flow.snapshot().loss_debounce.at);  // counts again
}

TEST(LtrFeedback, EncoderThatIgnoresAUseRequestFallsBackToKeyframesForGood) {
    FlowHarness h;
    start_at_keyframe_10(h);
    encode(h, 2);
    encode(h, 2);
    h.advance(1s);
    ASSERT_TRUE(h.flow.on_frame_lost(12));
    // The capture has to exist before the frame is registered, because the warning is written
    // while the report is compared with the request.
    trace::Capture capture(trace::Level::warn);
    const FrameRef ref = encode(h, 2, false);
    EXPECT_EQ(ref, (FrameRef{13, 1, 12}));  // an ordinary frame after 12
    const auto lines =
        capture.with_message("the encoder didn't recover from the long-term reference frame, using keyframes");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(*lines[0].field("slot"), "1");
    EXPECT_EQ(*lines[0].field("report"), "LtrReport { marked: none, used: 0 }");
    // The ignored request leaves the recovery open, so the next decision asks for a keyframe
    // although slot 1 was available.
    EXPECT_TRUE(h.flow.recovery_pending());
    EXPECT_EQ(h.flow.decide_ltr_control(2), LtrControl{.keyframe = true});
}

TEST(LtrFeedback, NoSlotsMeansNoRequestsAndKeyframeRecoveries) {
    FlowHarness h;
    h.send(1000);
    EXPECT_EQ(h.flow.decide_ltr_control(0), LtrControl{});
    h.advance(1s);
    EXPECT_FALSE(h.flow.on_frame_lost(1));
    h.advance(50ms);
    EXPECT_TRUE(h.flow.on_frame_lost(1));
    EXPECT_EQ(h.flow.decide_ltr_control(0), LtrControl{.keyframe = true});
}

TEST(HeaderReference, PolicyChoosesWhichFramesCarryTheExtension) {
    const FrameRef ordinary{5, 1, 4, false};
    const FrameRef recovery{6, 1, 2, true};
    EXPECT_EQ(header_reference(ordinary, false, ReferencePolicy::every_referencing_frame), 4u);
    EXPECT_FALSE(header_reference(ordinary, false, ReferencePolicy::recovery_frames_only));
    EXPECT_EQ(header_reference(recovery, false, ReferencePolicy::recovery_frames_only), 2u);
    // A true second argument drops the extension even under the policy that otherwise includes
    // each referencing frame. The next case has no reference to carry.
    EXPECT_FALSE(header_reference(ordinary, true, ReferencePolicy::every_referencing_frame));
    EXPECT_FALSE(header_reference(FrameRef{1, 0, 0}, false, ReferencePolicy::every_referencing_frame));
}

}  // namespace
}  // namespace tovrick::link
