// The end-to-end handshake between a real controller and a real host over a socket
// pair: every pattern, every refusal and its texts on both ends.
#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "handshake_harness.hpp"
#include "proto/framing.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {
namespace {

using namespace test;
using Kind = HandshakeProblemKind;

// The outer optionals tell whether an end finished at all, and the values inside tell how it
// ended. An empty outer optional means the coroutine never got to its result.
struct Outcome {
    std::optional<Result<HostHandshakeResult>> host;
    std::optional<std::expected<ControllerHandshakeResult, HandshakeProblem>> controller;
    std::optional<std::vector<std::uint8_t>> confirmation;  // the host's next frame body
};

// The defaults describe a first contact that both ends accept, and each case names only what
// differs. Designated initialisers have to follow the order of declaration, so moving a field
// means reordering the cases that use it.
struct HandshakeCase {
    const char* name;
    bool known_key = false;
    bool wrong_known_key = false;
    std::optional<std::string> controller_code = {};
    std::optional<std::string> host_code = {};
    // Matches the number run gives the host. A different one makes pairing fail even with the
    // right code.
    std::uint32_t controller_dialled = 123456789;
    bool revoke = false;
    bool pairing_required = false;
    bool bad_intro = false;
    std::optional<HostVerdict> verdict = {};
    std::string host_error = {};               // empty: the host accepts
    std::optional<Kind> controller_kind = {};  // empty: the controller accepts
    std::string controller_error = {};
};

// Plays one case with both ends on a single context and returns what each saw. The admission
// belongs to the caller, who reads its counters afterwards.
Outcome run(const HandshakeCase& c, FakeAdmission& admission) {
    admission.code = c.host_code;
    admission.revoke_on_complete = c.revoke;
    admission.pairing_required = c.pairing_required;
    admission.fixed_verdict = c.verdict;

    ControllerHandshakeInputs inputs{.static_key = controller_static,
                                     .intro = c.bad_intro ? bad_intro_bytes() : intro_bytes("Alice")};
    // A saved key selects the IK pattern. The wrong one is a valid public key that belongs to
    // another private key, so the first message is built without trouble and fails only at the
    // host.
    if (c.known_key)
        inputs.known_host_key = noise_crypto::x25519_public(c.wrong_known_key ? key_filled(0x33) : host_static);
    if (c.controller_code) inputs.pairing = ControllerPairing{*c.controller_code, c.controller_dialled};
    // Builds the first message without any I/O. The object returned keeps the handshake state that
    // complete needs later, so it has to outlive both coroutines.
    auto pending = initiate_handshake(std::move(inputs));
    EXPECT_TRUE(pending.has_value());

    Outcome out;
    Sockets s;
    s.spawn(s.host, [&]() -> asio::awaitable<void> {
        HostHandshakeInputs inputs{host_static, 123456789, admission};
        // The first message is handed over directly. Only the host's reply and what follows travel
        // through the sockets.
        out.host = co_await respond_handshake(pending->init(), s.host_stream, inputs);
        // After accepting, the host reads one more frame, the controller's confirmation, and keeps
        // it still sealed for the test to open. After a refusal there is none to wait for.
        if (*out.host) {
            auto frame = co_await s.host_stream.read_frame(proto::kControlLaneFrameMax, handshake_io_deadline);
            if (frame) out.confirmation = std::move(*frame);
        }
    });
    s.spawn(s.controller, [&]() -> asio::awaitable<void> { out.controller = co_await pending->complete(s.controller_stream); });
    // Returns once both coroutines are done. Each shuts down its sending side at the end, so an
    // end that is still reading sees the stream close instead of waiting for its deadline.
    s.io.run();
    return out;
}

TEST(EndToEndHandshake, PatternsRefusalsAndVerdicts) {
    const std::string code = "482913";
    // The host's texts give the precise cause, while the controller gets a kind and sometimes a
    // text. A wrong code and the right code dialled through another number look the same on both
    // ends. A bad introduction gives the host the decode position and the controller only
    // Malformed. In the last case the host accepts and the controller refuses, because the
    // verdict's version 2 is not its own 1.
    const HandshakeCase cases[] = {
        {.name = "known host key (IK)", .known_key = true},
        {.name = "first contact (XX)"},
        {.name = "pairing (XXpsk3)", .controller_code = code, .host_code = code},
        {.name = "saved key no longer the host's", .known_key = true, .wrong_known_key = true,
         .host_error = "the controller's first handshake message failed authentication (UnknownKey)",
         .controller_kind = Kind::hostKeyChanged},
        {.name = "wrong pairing code", .controller_code = "482914", .host_code = code,
         .host_error = "a controller entered a wrong pairing code", .controller_kind = Kind::pairingFailed},
        {.name = "pairing through another control code", .controller_code = code, .host_code = code,
         .controller_dialled = 987654321, .host_error = "a controller entered a wrong pairing code",
         .controller_kind = Kind::pairingFailed},
        {.name = "pairing off on the host", .controller_code = code,
         .host_error = "a controller tried to pair, but pairing is off", .controller_kind = Kind::pairingUnavailable},
        {.name = "pairing revoked meanwhile", .controller_code = code, .host_code = code, .revoke = true,
         .host_error = "pairing was revoked during the handshake", .controller_kind = Kind::pairingUnavailable},
        {.name = "pairing required", .pairing_required = true, .host_error = "refused the controller: PairingRequired",
         .controller_kind = Kind::pairingRequired},
        {.name = "paired controller passes a pairing requirement", .controller_code = code, .host_code = code,
         .pairing_required = true},
        {.name = "bad introduction (XX)", .bad_intro = true,
         .host_error = "decode error at position 29: unknown session mode",
         .controller_kind = Kind::failed, .controller_error = "end-to-end handshake failed: Malformed"},
        {.name = "bad introduction (IK)", .known_key = true, .bad_intro = true,
         .host_error = "decode error at position 29: unknown session mode",
         .controller_kind = Kind::failed, .controller_error = "end-to-end handshake failed: Malformed"},
        {.name = "terminal refused", .verdict = HostVerdict{1, VerdictRefusal(VerdictRefusalValue::TerminalUnavailable)},
         .host_error = "refused the controller: TerminalUnavailable", .controller_kind = Kind::terminalUnavailable},
        {.name = "applications refused", .known_key = true,
         .verdict = HostVerdict{1, VerdictRefusal(VerdictRefusalValue::ApplicationUnavailable)},
         .host_error = "refused the controller: ApplicationUnavailable", .controller_kind = Kind::applicationUnavailable},
        {.name = "incompatible verdict", .verdict = HostVerdict{1, VerdictRefusal(VerdictRefusalValue::Incompatible)},
         .host_error = "refused the controller: Incompatible", .controller_kind = Kind::failed,
         .controller_error = "the host refused the connection (Incompatible)"},
        {.name = "unknown verdict reason", .verdict = HostVerdict{1, VerdictRefusal::from_wire(9)},
         .host_error = "refused the controller: Unknown(9)", .controller_kind = Kind::failed,
         .controller_error = "the host refused the connection (Unknown(9))"},
        {.name = "host speaks another version", .verdict = HostVerdict{2, std::nullopt},
         .controller_kind = Kind::peerIncompatible,
         .controller_error = "incompatible end-to-end protocol (host 2, this computer 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to exist before the handshake runs, so that the pairing event is caught. A new one
        // for each case keeps the counts apart.
        trace::Capture capture(trace::Level::info);
        FakeAdmission admission;
        Outcome out = run(c, admission);
        // Checked first, as the results below can be looked at only if both ends came to a
        // conclusion.
        ASSERT_TRUE(out.host.has_value());
        ASSERT_TRUE(out.controller.has_value());
        if (c.host_error.empty()) {
            ASSERT_TRUE(out.host->has_value()) << out.host->error().text();
            // Comparing the encoded form covers all the fields the encoding carries, and shows
            // that the introduction arrived unchanged.
            EXPECT_EQ(encode_controller_intro((*out.host)->intro), intro_bytes("Alice"));
        } else {
            ASSERT_FALSE(out.host->has_value());
            EXPECT_EQ(out.host->error().text(), c.host_error);
        }
        if (!c.controller_kind) {
            ASSERT_TRUE(out.controller->has_value()) << out.controller->error().error.text();
            EXPECT_EQ((*out.controller)->verdict.version, 1);
            // The name is stored only when the verdict is asked for, so this also shows that the
            // host's admission was consulted.
            EXPECT_EQ(admission.intro, "Alice");
        } else {
            ASSERT_FALSE(out.controller->has_value());
            EXPECT_EQ(out.controller->error().kind, *c.controller_kind);
            // Cases that leave the text empty check only the kind.
            if (!c.controller_error.empty()) {
                EXPECT_EQ(out.controller->error().error.text(), c.controller_error);
            }
        }
        // An attempt starts only when both ends have a code. With pairing off on the host, the
        // controller sends its part but nothing is counted.
        const bool pairing = c.controller_code && c.host_code;
        EXPECT_EQ(admission.started, pairing ? 1 : 0);
        // Each attempt that starts ends in exactly one way. A wrong code gives 1 = 1 + 0 + 0, and
        // a pairing revoked meanwhile gives 1 = 0 + 0 + 1.
        EXPECT_EQ(admission.started, admission.failed + admission.completed + admission.revoked);
        // The event is logged only for a completed pairing, so a revoked one leaves no trace of
        // success.
        EXPECT_EQ(capture.with_message("a controller paired with this host").size(), admission.completed);
    }
}

// The handshake's last messages already use the control lane's keys, so the session has to carry
// on from number 1. Starting again at 0 would use a number twice with the same key.
TEST(EndToEndHandshake, BothEndsAgreeAndTheControlLaneContinuesAtCounterOne) {
    for (const bool pairing : {false, true}) {
        SCOPED_TRACE(pairing ? "pairing" : "first contact");
        FakeAdmission admission;
        HandshakeCase c{.name = ""};
        if (pairing) c.controller_code = c.host_code = "100200";
        trace::Capture capture(trace::Level::info);
        Outcome out = run(c, admission);
        ASSERT_TRUE(out.host && *out.host);
        ASSERT_TRUE(out.controller && *out.controller);
        // These refer into the outcome, and opening the confirmation below changes the host's
        // state there.
        SessionKeys& host = (*out.host)->keys;
        SessionKeys& controller = (*out.controller)->keys;
        // Each end derives this value by itself, so equality shows that both hold the same
        // handshake result.
        EXPECT_EQ(host.safety, controller.safety);
        // Each end must have learned the other's static key, here compared with the public key of
        // the private key that was put in.
        EXPECT_EQ(host.peer_key, noise_crypto::x25519_public(controller_static));
        EXPECT_EQ(controller.peer_key, noise_crypto::x25519_public(host_static));
        EXPECT_EQ(host.control.sealer.counter(), 1u);        // the verdict
        EXPECT_EQ(controller.control.sealer.counter(), 1u);  // the confirmation
        // The controller has opened the verdict, number 0, and expects 1 next.
        EXPECT_EQ(controller.control.opener.expected(), 1u);

        ASSERT_TRUE(out.confirmation.has_value());
        // The 4 bytes are the length in front, which read_frame has taken off. The body of 25
        // bytes is the one byte a0 plus 24 bytes added by sealing.
        EXPECT_EQ(out.confirmation->size() + 4, 29u);
        // The host has not opened anything on this lane yet. Opening number 0 moves its
        // expectation to 1, which is checked after the content.
        auto opened = open_sealed(host.control.opener, *out.confirmation);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), std::vector<std::uint8_t>{0xa0});
        EXPECT_EQ(host.control.opener.expected(), 1u);
        if (pairing) {
            auto logged = capture.with_message("a controller paired with this host");
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(*logged[0].field("name"), "Alice");
            // The log names the controller's public key in hex, which identifies it even if two
            // controllers use the same name.
            EXPECT_EQ(*logged[0].field("key"), proto::to_hex(host.peer_key));
        }
    }
}

TEST(EndToEndHandshake, FirstMessageSizes) {
    // These bytes are no valid introduction. Starting a handshake does not decode them, so only
    // their length matters here.
    const std::vector<std::uint8_t> intro(20, 'x');
    struct Size {
        const char* name;
        bool known;
        bool pairing;
        std::size_t noise;
    };
    // XX sends just the 32-byte ephemeral key. With the pairing secret the empty payload gets a
    // tag of 16, so 48. IK adds the encrypted static key (32 + 16) and a payload tag of 16, so 32
    // + 48 + 16 = 96, plus the introduction of 20. Only IK carries the introduction in its first
    // message.
    for (const auto& [name, known, pairing, noise] :
         {Size{"XX", false, false, 32}, Size{"XXpsk3", false, true, 48}, Size{"IK", true, false, 96 + 20}}) {
        SCOPED_TRACE(name);
        ControllerHandshakeInputs inputs{.static_key = controller_static, .intro = intro};
        if (known) inputs.known_host_key = noise_crypto::x25519_public(host_static);
        if (pairing) inputs.pairing = ControllerPairing{"123456", 1};
        auto pending = initiate_handshake(std::move(inputs));
        ASSERT_TRUE(pending.has_value());
        auto init = proto::cbor::decode<HandshakeInit>(pending->init());
        ASSERT_TRUE(init.has_value());
        EXPECT_EQ(init->noise.size(), noise);
        // The pairing part is present only when a code was entered: one 'A' byte and 32 more.
        EXPECT_EQ(init->pairing.has_value(), pairing);
        if (pairing) {
            EXPECT_EQ(init->pairing->size(), 33u);
            EXPECT_EQ((*init->pairing)[0], 'A');
        }
    }
}

TEST(EndToEndHandshake, ControllerRefusesToSendAnOversizedFirstMessage) {
    ControllerHandshakeInputs inputs{.static_key = controller_static, .intro = std::vector<std::uint8_t>(16300, 1)};
    // The known key matters: it selects IK, which puts the introduction into the first message,
    // here 96 + 16300 = 16396 bytes. Without it the message would hold 32 bytes and the size would
    // not be noticed at this point.
    inputs.known_host_key = noise_crypto::x25519_public(host_static);
    auto pending = initiate_handshake(std::move(inputs));
    // The refusal comes from building the message, before any stream is involved.
    ASSERT_FALSE(pending.has_value());
    EXPECT_EQ(pending.error().text(), "the handshake message is too large");
}

}  // namespace
}  // namespace tovrick::link
