/*
 * Runs the host's admission against a scripted controller and checks what both sides come away
 * with. A table of cases varies the handshake pattern, the pairing state and the hooks, then
 * compares the host's error, the refusal code on the wire, the failure count and the stored
 * pairing. Two further tests cover the size limit of the first message and the session that an
 * admitted controller gets. Settings on the rig and the plan must be made before Rig::run, which
 * drives both sides to their end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "admission_rig.hpp"
#include "base/trace_capture.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {
namespace {

using namespace host_test;

// One row of the table. `setup` changes a fresh rig and plan before the run; the other fields are
// what must hold afterwards. `refusal` is the code that refusal_sent() reads from the host's
// handshake replies, so rows refused with a name such as PairingRequired leave it empty.
struct MatrixCase {
    std::string name;
    std::function<void(Rig&, ControllerPlan&)> setup;
    std::optional<std::string> host_error;  // none: admitted
    std::optional<std::uint64_t> refusal;
    std::uint32_t failures;
    bool paired_after;
};

class AdmissionMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(AdmissionMatrix, DecidesAndTellsTheController) {
    const MatrixCase& c = GetParam();
    Rig rig;
    ControllerPlan plan;
    c.setup(rig, plan);
    Outcome out = rig.run(plan);
    if (c.host_error) {
        ASSERT_FALSE(out.host()) << "admitted";
        EXPECT_EQ(out.host().error().text(), *c.host_error);
        // A refused controller must not believe it was admitted. It may have no result yet, a
        // failed handshake, or a verdict that carries a refusal.
        EXPECT_FALSE(out.controller && out.controller->has_value() && !out.controller->value().verdict.refusal);
    } else {
        ASSERT_TRUE(out.host()) << out.host().error().text();
        ASSERT_TRUE(out.controller && out.controller->has_value());
        // Equal safety values show that both ends derived them from the same handshake.
        EXPECT_EQ(out.host()->keys.safety, out.controller->value().keys.safety);
        EXPECT_FALSE(out.controller->value().verdict.refusal);
    }
    EXPECT_EQ(rig.refusal_sent(), c.refusal);
    EXPECT_EQ(rig.failures(), c.failures);
    EXPECT_EQ(rig.paired(), c.paired_after);
    // A refused session is unregistered again: a later lane of it is parked, not routed.
    rig.table->deliver_stream(kSession, LaneKind::bulk, std::make_unique<FakeRecvStream>(std::make_shared<RecvState>()),
                              rig.clock.now());
    // The stream just delivered waits as pending if the session has no lane set, which gives 1
    // after a refusal. After an admission `out` still holds the session, so the stream is routed
    // and 0 are left.
    EXPECT_EQ(rig.table->pending_count(), c.host_error ? 1u : 0u);
}

const auto nothing = [](Rig&, ControllerPlan&) {};
// The plan's default code equals the one the rig's pairing state starts with, so this pattern
// alone is enough to pair.
const auto pairs = [](Rig&, ControllerPlan& p) { p.pattern = Pattern::XXpsk3; };

// In each row the numbers after the error are the refusal code, the failure count and whether a
// paired key remains.
INSTANTIATE_TEST_SUITE_P(
    Table, AdmissionMatrix,
    ::testing::Values(
        MatrixCase{"xx_unpaired_needs_pairing", nothing, "refused the controller: PairingRequired", std::nullopt, 0,
                   false},
        MatrixCase{"xx_paired_is_known", [](Rig& r, ControllerPlan&) { r.pair_controller_beforehand(); },
                   std::nullopt, std::nullopt, 0, true},
        MatrixCase{"ik_paired_is_known",
                   [](Rig& r, ControllerPlan& p) {
                       r.pair_controller_beforehand();
                       p.pattern = Pattern::IK;
                   },
                   std::nullopt, std::nullopt, 0, true},
        MatrixCase{"ik_unpaired_needs_pairing", [](Rig&, ControllerPlan& p) { p.pattern = Pattern::IK; },
                   "refused the controller: PairingRequired", std::nullopt, 0, false},
        MatrixCase{"assisted_mode_refuses_a_known_key",
                   [](Rig& r, ControllerPlan&) {
                       // The key is stored and stays stored, but the assisted hook makes is_paired
                       // answer false. Hence PairingRequired together with a paired key at the
                       // end.
                       r.pair_controller_beforehand();
                       r.hooks.assisted = true;
                   },
                   "refused the controller: PairingRequired", std::nullopt, 0, true},
        MatrixCase{"xxpsk3_pairs", pairs, std::nullopt, std::nullopt, 0, true},
        MatrixCase{"pairing_off_refuses_3",
                   [](Rig& r, ControllerPlan& p) {
                       p.pattern = Pattern::XXpsk3;
                       r.hooks.pairing_off = true;
                   },
                   "a controller tried to pair, but pairing is off", 3, 0, false},
        MatrixCase{"locked_after_five_failures_refuses_3",
                   [](Rig& r, ControllerPlan& p) {
                       p.pattern = Pattern::XXpsk3;
                       // Each attempt begun and thrown away counts as a failure. After five, the
                       // controller's own try gets no attempt, so it is refused just as when
                       // pairing is off and the count stays at 5.
                       for (int i = 0; i < 5; ++i) (void)r.hooks.pairing->begin_attempt();
                   },
                   "a controller tried to pair, but pairing is off", 3, 5, false},
        MatrixCase{"wrong_code_refuses_2_and_counts",
                   [](Rig&, ControllerPlan& p) {
                       p.pattern = Pattern::XXpsk3;
                       // Differs from the rig's code 246810, so the attempt fails and is counted
                       // once.
                       p.typed_code = "999999";
                   },
                   "a controller entered a wrong pairing code", 2, 1, false},
        MatrixCase{"code_rotated_mid_handshake_refuses_3",
                   [](Rig& r, ControllerPlan& p) {
                       p.pattern = Pattern::XXpsk3;
                       // The code changes between the start of the attempt and its completion. The
                       // typed code was right, yet nothing is paired and no failure is counted.
                       r.hooks.rotate_before_complete = true;
                   },
                   "pairing was revoked during the handshake", 3, 0, false},
        MatrixCase{"intro_version_2_is_incompatible_and_does_not_pair",
                   [](Rig&, ControllerPlan& p) {
                       p.pattern = Pattern::XXpsk3;
                       // The pairing code is right here, but the version is judged before the
                       // pairing completes: the attempt counts as a failure and no key is stored.
                       p.intro.version = 2;
                   },
                   "refused the controller: Incompatible", std::nullopt, 1, false},
        MatrixCase{"terminal_mode_with_terminals_off_stays_paired",
                   [](Rig& r, ControllerPlan& p) {
                       p.pattern = Pattern::XXpsk3;
                       p.intro.mode = SessionMode::TerminalOnly;
                       // Unlike the version, the mode is judged after pairing has completed, so
                       // the refusal leaves the key paired.
                       r.hooks.terminals = false;
                   },
                   "refused the controller: TerminalUnavailable", std::nullopt, 0, true},
        MatrixCase{"application_mode_without_window_capture",
                   [](Rig& r, ControllerPlan& p) {
                       // Paired beforehand, so that the missing window capture is the reason for
                       // the refusal and not the unknown key.
                       r.pair_controller_beforehand();
                       p.intro.mode = SessionMode::ApplicationOnly;
                       r.hooks.window_capture = false;
                   },
                   "refused the controller: ApplicationUnavailable", std::nullopt, 0, true},
        MatrixCase{"no_controller_lane_within_10s", [](Rig&, ControllerPlan& p) { p.opens_lane = false; },
                   "the peer didn't open its lane", std::nullopt, 0, false}),
    [](const auto& info) { return info.param.name; });

TEST(AcceptController, FirstMessageOver16384BytesIsRefusedWith4) {
    ControllerPlan plan;
    // Built like the inputs of run_beside for the XX pattern, so the init measured here is as long
    // as the one the rig will send.
    ControllerHandshakeInputs inputs{.static_key = test::controller_static,
                                     .intro = proto::encode_controller_intro(plan.intro)};
    const std::size_t size = initiate_handshake(inputs)->init().size();
    // Padding after the init's CBOR map only makes the message longer.
    Rig at_limit;
    // The padding brings the message to exactly 16384 bytes. The refusal is the ordinary one for
    // an unpaired key, which shows that the message was taken and the handshake went on.
    Outcome accepted = at_limit.run(plan, 16384 - size);
    ASSERT_FALSE(accepted.host());
    EXPECT_EQ(accepted.host().error().text(), "refused the controller: PairingRequired");

    Rig over;
    // One byte more than the limit; now the size itself is the reason.
    Outcome refused = over.run(plan, 16385 - size);
    ASSERT_FALSE(refused.host());
    EXPECT_EQ(refused.host().error().text(), "the controller's first handshake message is too large");
    EXPECT_EQ(over.refusal_sent(), 4u);
}

TEST(AcceptController, IntroIsClampedAndTheSessionGetsItsLanes) {
    Rig rig;
    rig.pair_controller_beforehand();
    ControllerPlan plan;
    plan.intro.name = std::string(150, 'a') + std::string(20, 'e') ;  // 170 characters
    plan.intro.name.replace(0, 1, "\xc3\xa9");                          // one of them two bytes long
    plan.intro.os = std::string(70, 'o');
    // Values out of range on purpose: 0 frames per second is raised to 1, 50 kbps to 100, and the
    // unknown codec 7 falls back to H264.
    plan.intro.settings = proto::QualitySettings{0, 50, 0, false, proto::Codec::from_wire(7), false};
    plan.intro.view = std::vector<proto::StreamView>(6, proto::StreamView{1, 0});
    // Must exist before the run, since the session's log line is written during it.
    trace::Capture capture;
    Outcome out = rig.run(plan);
    ASSERT_TRUE(out.host()) << out.host().error().text();
    const auto& intro = out.host()->intro;
    EXPECT_EQ(intro.name.size(), 161u);  // 160 characters, the first of two bytes
    EXPECT_EQ(intro.os.size(), 64u);
    EXPECT_EQ(intro.settings.fps, 1);
    EXPECT_EQ(intro.settings.bitrate_kbps, 100u);
    EXPECT_EQ(intro.settings.codec, proto::CodecValue::H264);
    EXPECT_EQ(intro.view.size(), 4u);
    EXPECT_EQ(out.host()->admission, Admission::Known);
    // The control lane, then the bulk lane; the receive loop runs beside the driver.
    ASSERT_EQ(rig.connection->opened.size(), 2u);
    const auto& tasks = out.host()->link.tasks;
    ASSERT_TRUE(tasks && tasks->receive_loop);
    EXPECT_FALSE(tasks->receive_loop->handle.done());
    // The direct path's notices to the driver: 64 places.
    const auto& notices = out.host()->link.direct_notices;
    ASSERT_NE(notices, nullptr);
    std::size_t taken = 0;
    // Fills the queue until it refuses. The bound on `taken` ends the loop at 65 if the queue had
    // more places than expected, so a wrong limit fails the check below and doesn't hang the test.
    for (DirectPathLost lost; notices->try_push(lost) == QueueOffer::taken && taken <= kDirectNoticePlaces;) ++taken;
    EXPECT_EQ(taken, 64u);

    const auto established = capture.with_message("end-to-end session established");
    ASSERT_EQ(established.size(), 1u);
    EXPECT_EQ(*established[0].field("admission"), "Known");
    // kSession as decimal text.
    EXPECT_EQ(*established[0].field("session_id"), "42");
    EXPECT_EQ(*established[0].field("safety"), out.host()->keys.safety);
    EXPECT_EQ(*established[0].field("controller"),
              proto::to_hex(noise_crypto::x25519_public(test::controller_static)));
}

}  // namespace
}  // namespace tovrick::link
