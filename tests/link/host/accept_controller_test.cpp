#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "../lanes/lane_fakes.hpp"
#include "../secure/handshake_harness.hpp"
#include "base/trace_capture.hpp"
#include "link/glue/lane_handshake_stream.hpp"
#include "link/host/session/accept_controller.hpp"
#include "link/lanes/open_lane.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeRecvStream;
using testing::ManualClock;
using testing::RecvState;
using proto::SessionMode;

constexpr std::uint64_t kSession = 42;
constexpr std::uint32_t kControlCode = 123456789;

// The sending half of an in-memory one-way stream: what is written shows up in `state`,
// where the far end's FakeRecvStream reads it.
class PipeSend final : public LaneSendStream {
public:
    explicit PipeSend(std::shared_ptr<RecvState> state, std::function<void()> first_write = {},
                      std::shared_ptr<std::vector<std::uint8_t>> log = {})
        : state_(std::move(state)), first_write_(std::move(first_write)), log_(std::move(log)) {}
    Result<void> set_priority(std::int32_t) override { return {}; }
    asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) override {
        if (first_write_) std::exchange(first_write_, {})();
        if (log_) log_->insert(log_->end(), bytes.begin(), bytes.end());
        state_->send({bytes.begin(), bytes.end()});
        co_return Result<void>{};
    }
    void finish() override {
        state_->ended = true;
        state_->wakeup.notify();
    }
    void reset(std::uint32_t) override { finish(); }

private:
    std::shared_ptr<RecvState> state_;
    std::function<void()> first_write_;
    std::shared_ptr<std::vector<std::uint8_t>> log_;
};

// The host's relay connection: every lane it opens is a pipe the test reads.
class MemoryConnection final : public LaneConnection {
public:
    asio::awaitable<Result<LaneSendPtr>> open_uni() override {
        opened.push_back(std::make_shared<RecvState>());
        written.push_back(std::make_shared<std::vector<std::uint8_t>>());
        co_return LaneSendPtr(std::make_unique<PipeSend>(opened.back(), std::function<void()>{}, written.back()));
    }
    asio::awaitable<Result<LaneRecvPtr>> accept_uni() override { co_return fail("not used"); }
    asio::awaitable<Result<std::vector<std::uint8_t>>> recv_datagram() override { co_return fail("not used"); }
    std::vector<std::shared_ptr<RecvState>> opened;
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> written;  // all a lane carried
};

// The application's hooks over a real pairing state.
class TestHooks final : public HostHooks {
public:
    std::shared_ptr<PairingState> pairing =
        PairingState::create(PairingSnapshot{"246810", {}, false}, [](const PairingSnapshot&) {},
                             {.now_ms = [] { return std::int64_t{1}; }, .new_code = [] { return std::string("135790"); }});
    bool pairing_off = false;  // unattended mode with unattended access off
    bool assisted = false;
    bool terminals = true;
    bool window_capture = true;
    bool rotate_before_complete = false;

    Key32 identity() override { return test::host_static; }
    std::optional<PairingAttempt> begin_pairing() override {
        if (pairing_off) return std::nullopt;
        return pairing->begin_attempt();
    }
    bool complete_pairing(PairingAttempt attempt, std::span<const std::uint8_t, 32> key, std::string_view name) override {
        if (rotate_before_complete) pairing->rotate_pairing_code();
        return pairing->complete_pairing(std::move(attempt), key, name);
    }
    bool is_paired(std::span<const std::uint8_t, 32> key) override { return !assisted && pairing->contains_paired(key); }
    bool terminals_allowed() override { return terminals; }
    bool window_capture_supported() override { return window_capture; }
};

enum class Pattern { IK, XX, XXpsk3 };

struct ControllerPlan {
    Pattern pattern = Pattern::XX;
    std::string typed_code = "246810";
    proto::ControllerIntro intro = default_intro();
    bool opens_lane = true;

    static proto::ControllerIntro default_intro() {
        proto::ControllerIntro intro;
        intro.name = "Alice";
        intro.os = "Linux";
        intro.settings = proto::QualitySettings{30, 4000, 0, true, proto::CodecValue::H264, false};
        intro.view = {proto::StreamView{0, 0}};
        return intro;
    }
};

struct Outcome {
    std::optional<Result<AdmittedSession>> admitted;
    Result<AdmittedSession>& host() { return *admitted; }
    std::optional<std::expected<ControllerHandshakeResult, HandshakeProblem>> controller;
};

struct Rig {
    asio::io_context io;
    ManualClock clock;
    std::shared_ptr<LaneTable> table = std::make_shared<LaneTable>(io.get_executor());
    std::shared_ptr<MemoryConnection> connection = std::make_shared<MemoryConnection>();
    TestHooks hooks;
    std::optional<std::uint8_t> controller_refusal;

    // The controller's side of the handshake, on the lanes the host opens and one it
    // opens itself when it first writes.
    asio::awaitable<std::expected<ControllerHandshakeResult, HandshakeProblem>> controller(
        PendingHandshake pending, bool opens_lane) {
        while (connection->opened.empty()) co_await clock.sleep_until(clock.now() + 1ms);
        auto arrival = co_await read_lane_header(std::make_unique<FakeRecvStream>(connection->opened[0]), clock);
        if (!arrival) co_return std::unexpected(HandshakeProblem::failure(Error{"no host lane"}));
        auto ours = std::make_shared<RecvState>();
        PipeSend send(ours, [this, ours, opens_lane] {
            if (opens_lane)
                table->deliver_stream(kSession, LaneKind::control(), std::make_unique<FakeRecvStream>(ours), clock.now());
        });
        LaneHandshakeStream lanes(*arrival->stream, send, clock);
        co_return co_await pending.complete(lanes);
    }

    Outcome run(const ControllerPlan& plan, std::size_t init_padding = 0) {
        ControllerHandshakeInputs inputs{.static_key = test::controller_static,
                                         .intro = proto::encode_controller_intro(plan.intro)};
        if (plan.pattern == Pattern::IK) inputs.known_host_key = noise_crypto::x25519_public(test::host_static);
        if (plan.pattern == Pattern::XXpsk3) inputs.pairing = ControllerPairing{plan.typed_code, kControlCode};
        auto pending = initiate_handshake(std::move(inputs));
        EXPECT_TRUE(pending) << pending.error().text();

        AdmissionRequest request{kSession, kControlCode, pending->init(), table, connection,
                                 std::shared_ptr<LaneClock>(&clock, [](LaneClock*) {})};
        request.init.resize(request.init.size() + init_padding, 0);
        Outcome out;
        bool host_done = false;
        bool controller_done = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto admitted = co_await accept_controller(request, hooks);
                out.admitted.emplace(std::move(admitted));
                host_done = true;
            },
            asio::detached);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto finished = co_await controller(std::move(*pending), plan.opens_lane);
                out.controller.emplace(std::move(finished));
                controller_done = true;
            },
            asio::detached);
        (void)testing::drive_virtual(io, clock, [&] { return host_done && controller_done; }, 30s, 1s);
        EXPECT_TRUE(host_done) << "the host's admission didn't end";
        if (!host_done) out.admitted.emplace(std::unexpected(Error{"the host's admission didn't end"}));
        return out;
    }

    std::uint32_t failures() { return hooks.pairing->counters().failures; }
    bool paired() { return !hooks.pairing->snapshot().paired.empty(); }
    void pair_controller_beforehand() {
        auto attempt = hooks.pairing->begin_attempt();
        const auto key = noise_crypto::x25519_public(test::controller_static);
        ASSERT_TRUE(hooks.pairing->complete_pairing(std::move(*attempt), key, "Alice"));
    }
    // The refusal code of the host's one refusal reply, read off its control lane.
    std::optional<std::uint64_t> refusal_sent() {
        if (connection->opened.empty()) return std::nullopt;
        const std::vector<std::uint8_t>& bytes = *connection->written[0];
        if (bytes.size() < 9) return std::nullopt;
        std::span<const std::uint8_t> rest(bytes);
        rest = rest.subspan(9);
        std::optional<std::uint64_t> refusal;
        while (rest.size() >= 4) {
            const std::uint32_t len = rest[0] | rest[1] << 8 | rest[2] << 16 | static_cast<std::uint32_t>(rest[3]) << 24;
            if (rest.size() < 4 + len) break;
            auto reply = proto::decode_handshake_reply(rest.subspan(4, len));
            if (reply && reply->refusal) refusal = reply->refusal->wire();
            rest = rest.subspan(4 + len);
        }
        return refusal;
    }
};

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
        EXPECT_FALSE(out.controller && out.controller->has_value() && !out.controller->value().verdict.refusal);
    } else {
        ASSERT_TRUE(out.host()) << out.host().error().text();
        ASSERT_TRUE(out.controller && out.controller->has_value());
        EXPECT_EQ(out.host()->keys.safety, out.controller->value().keys.safety);
        EXPECT_FALSE(out.controller->value().verdict.refusal);
    }
    EXPECT_EQ(rig.refusal_sent(), c.refusal);
    EXPECT_EQ(rig.failures(), c.failures);
    EXPECT_EQ(rig.paired(), c.paired_after);
    // A refused session is unregistered again: a later lane of it is parked, not routed.
    rig.table->deliver_stream(kSession, LaneKind::bulk(), std::make_unique<FakeRecvStream>(std::make_shared<RecvState>()),
                              rig.clock.now());
    EXPECT_EQ(rig.table->pending_count(), c.host_error ? 1u : 0u);
}

const auto nothing = [](Rig&, ControllerPlan&) {};
const auto pairs = [](Rig&, ControllerPlan& p) { p.pattern = Pattern::XXpsk3; };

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
                       for (int i = 0; i < 5; ++i) (void)r.hooks.pairing->begin_attempt();
                   },
                   "a controller tried to pair, but pairing is off", 3, 5, false},
        MatrixCase{"wrong_code_refuses_2_and_counts",
                   [](Rig&, ControllerPlan& p) {
                       p.pattern = Pattern::XXpsk3;
                       p.typed_code = "999999";
                   },
                   "a controller entered a wrong pairing code", 2, 1, false},
        MatrixCase{"code_rotated_mid_handshake_refuses_3",
                   [](Rig& r, ControllerPlan& p) {
                       p.pattern = Pattern::XXpsk3;
                       r.hooks.rotate_before_complete = true;
                   },
                   "pairing was revoked during the handshake", 3, 0, false},
        MatrixCase{"intro_version_2_is_incompatible_and_does_not_pair",
                   [](Rig&, ControllerPlan& p) {
                       p.pattern = Pattern::XXpsk3;
                       p.intro.version = 2;
                   },
                   "refused the controller: Incompatible", std::nullopt, 1, false},
        MatrixCase{"terminal_mode_with_terminals_off_stays_paired",
                   [](Rig& r, ControllerPlan& p) {
                       p.pattern = Pattern::XXpsk3;
                       p.intro.mode = SessionMode::TerminalOnly;
                       r.hooks.terminals = false;
                   },
                   "refused the controller: TerminalUnavailable", std::nullopt, 0, true},
        MatrixCase{"application_mode_without_window_capture",
                   [](Rig& r, ControllerPlan& p) {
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
    ControllerHandshakeInputs inputs{.static_key = test::controller_static,
                                     .intro = proto::encode_controller_intro(plan.intro)};
    const std::size_t size = initiate_handshake(inputs)->init().size();
    // Padding after the init's CBOR map only makes the message longer.
    Rig at_limit;
    Outcome accepted = at_limit.run(plan, 16384 - size);
    ASSERT_FALSE(accepted.host());
    EXPECT_EQ(accepted.host().error().text(), "refused the controller: PairingRequired");

    Rig over;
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
    plan.intro.settings = proto::QualitySettings{0, 50, 0, false, proto::Codec::from_wire(7), false};
    plan.intro.view = std::vector<proto::StreamView>(6, proto::StreamView{1, 0});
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
    // The control lane, then the bulk lane; after XX the controller's lane came along.
    ASSERT_EQ(rig.connection->opened.size(), 2u);
    EXPECT_TRUE(out.host()->controller_control.has_value());

    const auto established = capture.with_message("end-to-end session established");
    ASSERT_EQ(established.size(), 1u);
    EXPECT_EQ(*established[0].field("admission"), "Known");
    EXPECT_EQ(*established[0].field("session_id"), "42");
    EXPECT_EQ(*established[0].field("safety"), out.host()->keys.safety);
    EXPECT_EQ(*established[0].field("controller"),
              proto::to_hex(noise_crypto::x25519_public(test::controller_static)));
}

}  // namespace
}  // namespace tovrick::link
