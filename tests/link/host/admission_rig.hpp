/*
 * Runs the host's accept_controller and a scripted controller side by side on one io_context with
 * a manual clock. Rig::run turns a ControllerPlan into an admission request and a pending
 * handshake, spawns both coroutines and drives virtual time until both have ended. The host's
 * replies travel through MemoryConnection's pipes; the controller's bytes enter through the lane
 * table. TestHooks answers the host's questions from a real PairingState, with switches that a
 * test sets before the run. The Outcome must be destroyed before its Rig.
 */
#pragma once

// An in-memory relay path between the host's admission and the controller side of the
// handshake: the host's lanes are pipes the controller reads, and the controller's lane
// reaches the host's lane table when it first writes.

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "../lanes/lane_fakes.hpp"
#include "../secure/handshake_harness.hpp"
#include "link/glue/lane_handshake_stream.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/host/session/accept_controller.hpp"
#include "link/lanes/open_lane.hpp"

namespace tovrick::link::host_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeRecvStream;
using testing::ManualClock;
using testing::RecvState;
using proto::SessionMode;

constexpr std::uint64_t kSession = 42;
// Goes into both the admission request and the controller's pairing input, so the two sides agree
// on it.
constexpr std::uint32_t kControlCode = 123456789;

// The sending half of an in-memory one-way stream: what is written shows up in `state`,
// where the far end's FakeRecvStream reads it.
class PipeSend final : public LaneSendStream {
public:
    // `first_write` runs once, just before the first bytes go out; `log` keeps a copy of what was
    // written. Both may be left empty.
    explicit PipeSend(std::shared_ptr<RecvState> state, std::function<void()> first_write = {},
                      std::shared_ptr<std::vector<std::uint8_t>> log = {})
        : state_(std::move(state)), first_write_(std::move(first_write)), log_(std::move(log)) {}
    Result<void> set_priority(std::int32_t) override { return {}; }
    asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) override {
        // The exchange empties the member before the call, so the callback can't run a second
        // time. It comes before the send, so the lane is delivered first and its bytes follow.
        if (first_write_) std::exchange(first_write_, {})();
        // The reader consumes what is in `state_`; the log still has the bytes after that.
        if (log_) log_->insert(log_->end(), bytes.begin(), bytes.end());
        state_->send({bytes.begin(), bytes.end()});
        co_return Result<void>{};
    }
    void finish() override {
        // Set before the notify, so that a woken reader finds the end.
        state_->ended = true;
        state_->wakeup.notify();
    }
    // The error code is dropped: to the reader a reset looks like an ordinary end.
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
        // `opened` and `written` grow together, so the same index names one lane in both. Index 0
        // is the first lane the host opens, its control lane.
        opened.push_back(std::make_shared<RecvState>());
        written.push_back(std::make_shared<std::vector<std::uint8_t>>());
        co_return LaneSendPtr(std::make_unique<PipeSend>(opened.back(), std::function<void()>{}, written.back()));
    }
    // Lanes towards the host don't come this way: the rig hands them to the lane table directly.
    asio::awaitable<Result<LaneRecvPtr>> accept_uni() override { co_return fail("not used"); }
    asio::awaitable<Result<std::vector<std::uint8_t>>> recv_datagram() override { co_return fail("not used"); }
    std::vector<std::shared_ptr<RecvState>> opened;
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> written;  // all a lane carried
};

// The application's hooks over a real pairing state.
class TestHooks final : public HostHooks {
public:
    // Starts with the code 246810 and no paired keys, and saves nothing. Its clock stands still at
    // 1 ms. A new code would be 135790, so a rotation makes the old one wrong.
    std::shared_ptr<PairingState> pairing =
        PairingState::create(PairingSnapshot{"246810", {}, false}, [](const PairingSnapshot&) {},
                             {.now_ms = [] { return std::int64_t{1}; }, .new_code = [] { return std::string("135790"); }});
    bool pairing_off = false;  // unattended mode with unattended access off
    bool assisted = false;
    bool terminals = true;
    bool window_capture = true;
    bool rotate_before_complete = false;

    Key32 identity() override { return test::host_static; }
    // An empty result has two sources: the switch here, or a pairing state that grants no further
    // attempt.
    std::optional<PairingAttempt> begin_pairing() override {
        if (pairing_off) return std::nullopt;
        return pairing->begin_attempt();
    }
    bool complete_pairing(PairingAttempt attempt, std::span<const std::uint8_t, 32> key, std::string_view name) override {
        // Rotating here hits the moment between a finished handshake and the stored key; the
        // attempt then belongs to an outdated code.
        if (rotate_before_complete) pairing->rotate_pairing_code();
        return pairing->complete_pairing(std::move(attempt), key, name);
    }
    // Assisted mode hides a paired key from the host without removing it, so Rig::paired() still
    // reports it.
    bool is_paired(std::span<const std::uint8_t, 32> key) override { return !assisted && pairing->contains_paired(key); }
    bool terminals_allowed() override { return terminals; }
    bool window_capture_supported() override { return window_capture; }
};

enum class Pattern { IK, XX, XXpsk3 };

// What the controller does in one run. The defaults describe a valid controller that the host
// doesn't know yet, so a plan left alone ends in PairingRequired.
struct ControllerPlan {
    Pattern pattern = Pattern::XX;
    // Used with XXpsk3 alone; the default matches the code TestHooks starts with.
    std::string typed_code = "246810";
    proto::ControllerIntro intro = default_intro();
    // If false, the controller still writes its handshake, but into a pipe that was not handed to
    // the host.
    bool opens_lane = true;
    // Sent sealed on the controller's control lane after its handshake confirmation.
    std::optional<proto::Bytes> first_frame;

    static proto::ControllerIntro default_intro() {
        proto::ControllerIntro intro;
        intro.name = "Alice";
        intro.os = "Linux";
        intro.settings = proto::QualitySettings{30, 4000, 0, true, proto::CodecValue::H264, false};
        intro.view = {proto::StreamView{0, 0}};
        return intro;
    }
};

// Takes the session's tasks down before the rig's io goes.
struct Outcome {
    asio::io_context* io = nullptr;
    std::optional<Result<AdmittedSession>> admitted;
    // Needs `admitted` to be set. Rig::run sees to that even when the host didn't end.
    Result<AdmittedSession>& host() { return *admitted; }
    // Empty if the controller was still waiting when the run stopped.
    std::optional<std::expected<ControllerHandshakeResult, HandshakeProblem>> controller;

    Outcome() = default;
    Outcome(Outcome&&) = default;
    ~Outcome() {
        // Letting go of the session first cancels its tasks; settling the io afterwards gives them
        // a chance to finish while the io still exists. A test therefore declares its Outcome
        // after its Rig.
        admitted.reset();
        if (io) testing::settle(*io, 1ms);
    }
};

// The relay path's datagrams, kept for the test.
class RecordingDatagrams final : public PathConnection {
public:
    Result<void> send_datagram(SharedBytes datagram) override {
        sent.push_back(std::move(datagram));
        return {};
    }
    std::vector<SharedBytes> sent;
};

struct Rig {
    // Declared first and so destroyed last, after the table that was built on its executor.
    asio::io_context io;
    ManualClock clock;
    std::shared_ptr<LaneTable> table = std::make_shared<LaneTable>(io.get_executor());
    std::shared_ptr<MemoryConnection> connection = std::make_shared<MemoryConnection>();
    TestHooks hooks;
    std::shared_ptr<RecordingDatagrams> datagrams = std::make_shared<RecordingDatagrams>();
    // A member because the host's coroutine takes it by reference across its suspensions. A
    // further run replaces it.
    std::optional<AdmissionRequest> request;

    // The controller's side of the handshake, on the lanes the host opens and one it
    // opens itself when it first writes.
    asio::awaitable<std::expected<ControllerHandshakeResult, HandshakeProblem>> controller(
        PendingHandshake pending, bool opens_lane, std::optional<proto::Bytes> first_frame = {}) {
        while (connection->opened.empty()) co_await clock.sleep_until(clock.now() + 1ms);
        // Takes the lane header off the stream, so the handshake reads begin at the first reply.
        auto arrival = co_await read_lane_header(std::make_unique<FakeRecvStream>(connection->opened[0]), clock);
        if (!arrival) co_return std::unexpected(HandshakeProblem::failure(Error{"no host lane"}));
        auto ours = std::make_shared<RecvState>();
        // Hands the controller's pipe to the table at its first write. The session and kind are
        // given directly, so no lane header is written into this pipe.
        PipeSend send(ours, [this, ours, opens_lane] {
            if (opens_lane)
                table->deliver_stream(kSession, LaneKind::control, std::make_unique<FakeRecvStream>(ours), clock.now());
        });
        LaneHandshakeStream lanes(*arrival->stream, send, clock);
        auto result = co_await pending.complete(lanes);
        if (result && first_frame) {
            proto::Bytes frame(4);
            // The length goes in little-endian, low byte first: 300 becomes 2c 01 00 00.
            for (std::size_t i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(first_frame->size() >> (8 * i));
            frame.insert(frame.end(), first_frame->begin(), first_frame->end());
            // The control sealer is moved out of `result`, so after a run with a `first_frame` the
            // returned keys must not be used to seal control frames.
            SecureSealer sealer(std::make_shared<Sealer>(std::move(result->keys.control.sealer)));
            auto sealed = sealer.seal_frame(frame);
            if (sealed) (void)co_await send.write_all(*sealed);
        }
        co_return result;
    }

    // Runs `host` with the admission request of `plan` beside the controller until
    // both have ended; what the controller's handshake came to, if it ended.
    template <class Host>
    std::optional<std::expected<ControllerHandshakeResult, HandshakeProblem>> run_beside(
        const ControllerPlan& plan, Host host, bool& host_done, std::size_t init_padding = 0) {
        ControllerHandshakeInputs inputs{.static_key = test::controller_static,
                                         .intro = proto::encode_controller_intro(plan.intro)};
        // IK starts from the host's public key; the other two patterns leave it unset.
        if (plan.pattern == Pattern::IK) inputs.known_host_key = noise_crypto::x25519_public(test::host_static);
        if (plan.pattern == Pattern::XXpsk3) inputs.pairing = ControllerPairing{plan.typed_code, kControlCode};
        auto pending = initiate_handshake(std::move(inputs));
        EXPECT_TRUE(pending) << pending.error().text();

        request.emplace();
        request->session_id = kSession;
        request->control_code = kControlCode;
        request->init = pending->init();
        request->table = table;
        request->connection = connection;
        // The clock is a member of the rig, so the deleter does nothing. The pointer must not be
        // used after the rig is gone.
        request->clock = std::shared_ptr<Clock>(&clock, [](Clock*) {});
        // Lengthens the host's copy alone; the controller's pending handshake keeps the init it
        // made.
        request->init.resize(request->init.size() + init_padding, 0);
        request->setup.server = datagrams;
        std::optional<std::expected<ControllerHandshakeResult, HandshakeProblem>> out;
        asio::co_spawn(io, host(*request), asio::detached);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto finished = co_await controller(std::move(*pending), plan.opens_lane, plan.first_frame);
                out.emplace(std::move(finished));
            },
            asio::detached);
        (void)testing::drive_virtual(io, clock, [&] { return host_done && out.has_value(); }, 30s, 1s);
        // The host has to end, but a controller that didn't is no failure here: the caller sees it
        // as an empty result.
        EXPECT_TRUE(host_done) << "the host's task didn't end";
        return out;
    }

    Outcome run(const ControllerPlan& plan, std::size_t init_padding = 0) {
        Outcome out;
        out.io = &io;
        bool host_done = false;
        out.controller = run_beside(
            plan,
            [&](AdmissionRequest& r) -> asio::awaitable<void> {
                auto admitted = co_await accept_controller(r, hooks);
                out.admitted.emplace(std::move(admitted));
                // Set after the result is stored, since it tells the driving loop that the host's
                // side is complete.
                host_done = true;
            },
            host_done, init_padding);
        // Puts an error in place of the missing result, so Outcome::host() can be called after a
        // failed run too.
        if (!host_done) out.admitted.emplace(std::unexpected(Error{"the host's admission didn't end"}));
        return out;
    }

    std::uint32_t failures() { return hooks.pairing->counters().failures; }
    bool paired() { return !hooks.pairing->snapshot().paired.empty(); }
    // Stores the controller's key by way of a real attempt with the rig's own pairing state. Call
    // it while that state still grants attempts, as the attempt is used without a check.
    void pair_controller_beforehand() {
        auto attempt = hooks.pairing->begin_attempt();
        const auto key = noise_crypto::x25519_public(test::controller_static);
        ASSERT_TRUE(hooks.pairing->complete_pairing(std::move(*attempt), key, "Alice"));
    }
    // The refusal code of the host's one refusal reply, read off its control lane.
    std::optional<std::uint64_t> refusal_sent() {
        if (connection->opened.empty()) return std::nullopt;
        // Reads the log and not the pipe, whose bytes the controller has already consumed. The
        // first 9 bytes are the lane header.
        const std::vector<std::uint8_t>& bytes = *connection->written[0];
        if (bytes.size() < 9) return std::nullopt;
        std::span<const std::uint8_t> rest(bytes);
        rest = rest.subspan(9);
        std::optional<std::uint64_t> refusal;
        while (rest.size() >= 4) {
            // The top byte is widened before its shift, so that a value of 0x80 or more doesn't
            // land in the sign bit of an int.
            const std::uint32_t len = rest[0] | rest[1] << 8 | rest[2] << 16 | static_cast<std::uint32_t>(rest[3]) << 24;
            // A frame that isn't complete ends the search.
            if (rest.size() < 4 + len) break;
            auto reply = proto::decode_handshake_reply(rest.subspan(4, len));
            // Frames that don't decode as a reply, or carry no refusal, are passed over. If
            // several carry one, the last counts.
            if (reply && reply->refusal) refusal = reply->refusal->wire();
            rest = rest.subspan(4 + len);
        }
        return refusal;
    }
};

}  // namespace tovrick::link::host_test
